// The one JSON writer: every JSON text of the system is written here.
//
// It is hand-made because the output rules are not Boost.JSON's: strings
// escape "<", ">", "&", U+2028 and U+2029 and write each invalid UTF-8 byte as
// U+FFFD; numbers take the shortest form that reads back exactly, with Go's
// layout (42.5, 1e+21, 1e-7; Boost writes 4.25E1 and "Infinity"); objects
// write their keys in ascending byte order; declared records write their
// members in declared order, some left out when empty; raw members are
// re-laid compactly with their member order and number literals kept;
// written members (texts of this writer) go in as they are.
#pragma once

#include <string>
#include <string_view>

#include "json/record.h"
#include "json/value.h"

namespace qav::json {

void writeString(std::string& out, std::string_view s);
void writeValue(std::string& out, const Value& v);
// Value form (no line feed).
std::string encode(const Value& v);
// Stream form: the value and one line feed.
std::string encodeStream(const Value& v);

// The value form, kept for use in larger texts.
Written written(const Value& v);
// A text of this writer as a JSON string: the bytes writeString gives for
// it. Such a text holds no control character, "<", ">", "&", U+2028, U+2029
// or invalid UTF-8 (all are escaped or replaced inside its strings), so only
// quotes and backslashes need escaping.
void writeAsString(std::string& out, const Written& json);

namespace detail {

// Shortest round-trip form; positional for 1e-6 <= |x| < 1e21 and zero,
// exponent form otherwise. Not-finite values have no JSON form: null.
void writeDouble(std::string& out, double x);

// A raw member's text, compact; null when it is not one JSON value.
void writeRaw(std::string& out, std::string_view text);

// Re-lays out a compact JSON text in the indented form.
std::string indent(std::string_view compact);

void writeRecord(std::string& out, const RecordOps& ops, const void* rec);

}  // namespace detail

template <detail::Record R>
void writeRecord(std::string& out, const R& rec) {
  detail::writeRecord(out, detail::recordOps<R>(), &rec);
}

template <detail::Record R>
std::string encodeRecord(const R& rec) {
  std::string out;
  writeRecord(out, rec);
  return out;
}

// Indented form: "{", one member per line indented by two spaces, "}" alone on
// the last line, no line feed after it. Only for flat records.
template <detail::Record R>
std::string encodeRecordIndented(const R& rec) {
  return detail::indent(encodeRecord(rec));
}

}  // namespace qav::json
