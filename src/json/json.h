// The JSON rules of the whole system, in one place.
//
// Writing: compact; declared records in declared order (members marked
// omitEmpty left out when false, zero, "", absent or an empty list/map);
// string-keyed objects in ascending byte order of their keys; strings with
// "<", ">", "&", U+2028, U+2029 escaped and invalid UTF-8 as U+FFFD; numbers
// as integers or in the shortest round-trip form (42.5, 1e+21, 1e-7).
//
// Reading: strict RFC 8259 (invalid UTF-8 inside strings read as U+FFFD,
// nesting bounded by kMaxDepth); record members matched by exact key, then
// case-insensitively (simple case folding), first declared member winning;
// unknown keys skipped or refused ("json: unknown field \"k\"");
// duplicate keys read in turn; null leaves a string, number, boolean or
// record member unchanged, makes a generic value absent and stores "null"
// in a raw member; generic numbers are doubles and out-of-range numbers fail;
// integer members take only integer literals within range.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.h"

namespace qav::json {

// A generic value. JSON null is "absent".
using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;

// Deepest nesting the reader accepts; deeper input fails instead of
// exhausting the stack.
inline constexpr std::size_t kMaxDepth = 64;

// A member holding the exact text of one JSON value, unparsed. Empty when the
// member was absent.
struct Raw {
  std::string text;
  bool empty() const { return text.empty(); }
};

// ---- Declared records -----------------------------------------------------
//
// A record describes its members once, as a static tuple named jsonFields:
//
//   struct FileArgs {
//     std::string path;
//     std::int64_t maxBytes = 0;
//     static constexpr auto jsonFields = std::make_tuple(
//         json::field("path", &FileArgs::path),
//         json::field("maxBytes", &FileArgs::maxBytes, json::omitEmpty));
//   };
//
// Member types: std::string, bool, std::int64_t, Raw, Value, another record,
// std::vector of any of these.

inline constexpr bool omitEmpty = true;

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool omitEmpty;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, bool omit = false) {
  return Field<R, M>{key, member, omit};
}

enum class Unknown { skip, refuse };

// ---- Writing ---------------------------------------------------------------

void writeString(std::string& out, std::string_view s);
void writeValue(std::string& out, const Value& v);
// Value form (no line feed).
std::string encode(const Value& v);
// Stream form: the value and one line feed.
std::string encodeStream(const Value& v);

template <class R>
void writeRecord(std::string& out, const R& rec);
template <class R>
std::string encodeRecord(const R& rec);
// Indented form: "{", one member per line indented by two spaces, "}" alone on
// the last line, no line feed after it. Only for flat records.
template <class R>
std::string encodeRecordIndented(const R& rec);

// ---- Reading ---------------------------------------------------------------

// One-shot reads: the text must hold exactly one value.
Result<Value> parse(std::string_view text);
template <class R>
Status decode(std::string_view text, R& rec, Unknown unknown = Unknown::skip);

// A stream of values in a buffer. `overflow`, when not empty, is the error
// of the input behind the buffer (for example "http: request body too large"):
// a read that needs bytes beyond the buffer fails with it.
namespace detail {
struct Node;
}

class Stream {
 public:
  explicit Stream(std::string_view data, std::string overflow = {});

  // Reads the next value. Errors: "EOF" at a clean end, "unexpected EOF"
  // inside a value, the overflow text, or a syntax or kind error.
  Status next(Value& out);
  template <class R>
  Status next(R& rec, Unknown unknown = Unknown::skip);

  // True when only white space is left and the input ended cleanly.
  bool atCleanEnd();

 private:
  Result<detail::Node> nextNode();

  std::string_view data_;
  std::size_t pos_ = 0;
  std::string overflow_;
};

}  // namespace qav::json

#include "json/record_impl.h"  // template definitions
