// The one JSON reader: strict syntax from Boost.JSON's parser, whose events
// are bound straight into declared records or generic values by the reading
// rules (see json/json.h). Unknown and skipped values are never built; raw
// members are copied as spans of the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/record.h"
#include "json/value.h"

namespace qav::json {

namespace detail {

// Where a read value goes: an object of the given member type.
struct Target {
  const TypeOps* type;
  void* object;
};

struct ReadOptions {
  Unknown unknown;
  Keys keys;
};

// Reads a text that must hold exactly one value into `t`.
Status readDocument(std::string_view text, Target t, ReadOptions o);

}  // namespace detail

// One-shot reads: the text must hold exactly one value.
Result<Value> parse(std::string_view text);

template <detail::Record R>
Status decode(std::string_view text, R& rec, Unknown unknown = Unknown::skip, Keys keys = Keys::fold) {
  return detail::readDocument(text, {&detail::TypeOf<R>::ops, &rec}, {unknown, keys});
}

// A stream of values in a buffer. `overflow`, when not empty, is the error
// of the input behind the buffer (for example "http: request body too large"):
// a read that needs bytes beyond the buffer fails with it.
class Stream {
 public:
  explicit Stream(std::string_view data, std::string overflow = {});

  // Reads the next value. Errors: "EOF" at a clean end, "unexpected EOF"
  // inside a value, the overflow text, or a syntax or kind error.
  Status next(Value& out);
  template <detail::Record R>
  Status next(R& rec, Unknown unknown = Unknown::skip, Keys keys = Keys::fold) {
    return next(detail::Target{&detail::TypeOf<R>::ops, &rec}, {unknown, keys});
  }

  // True when only white space is left and the input ended cleanly.
  bool atCleanEnd();

 private:
  Status next(detail::Target t, detail::ReadOptions o);

  std::string_view data_;
  std::size_t pos_ = 0;
  std::string overflow_;
};

}  // namespace qav::json
