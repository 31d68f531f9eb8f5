// Reading a tool's arguments and checking a body's end.
#pragma once

#include <string_view>

#include "json/json.h"

namespace qav::json {

// "missing args" when no arguments were sent, "invalid args: <reason>" when
// they do not read into the record. Unknown keys are ignored.
template <class R>
Status decodeArgs(std::string_view args, R& rec) {
  if (args.empty()) return fail("missing args");
  Status s = decode(args, rec, Unknown::skip);
  if (!s) return wrap("invalid args", s.error());
  return Ok{};
}

// After a body's one value: success only at the stream's clean end.
inline Status requireEOF(Stream& stream) {
  if (stream.atCleanEnd()) return Ok{};
  return fail("extra JSON");
}

}  // namespace qav::json
