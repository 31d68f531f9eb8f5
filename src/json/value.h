// The value types of the JSON rules.
#pragma once

#include <boost/json/value.hpp>

#include <cstddef>
#include <string>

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

// A JSON text as the writer (json/writer.h) wrote it, kept so that a value
// written once can go into larger texts without being written again: a
// record member of this type is copied as it is. Empty when absent. Writing
// only: the reader fills no member of this type.
struct Written {
  std::string text;
  bool empty() const { return text.empty(); }
};

}  // namespace qav::json
