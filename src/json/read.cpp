// Public reading entry points: one-shot parse and the stream reader.
#include "json/convert.h"
#include "json/json.h"

namespace qav::json {

Result<Value> parse(std::string_view text) {
  auto n = detail::parseDocument(text);
  if (!n) return n.error();
  return detail::toValue(*n);
}

Stream::Stream(std::string_view data, std::string overflow)
    : data_(data), overflow_(std::move(overflow)) {}

// The position moves past the value and its trailing space only on success, so a failed read
// leaves the stream where it was.
Result<detail::Node> Stream::nextNode() {
  std::size_t end = 0;
  auto n = detail::parseNext(data_, pos_, overflow_, end);
  if (n) pos_ = end;
  return n;
}

Status Stream::next(Value& out) {
  auto n = nextNode();
  if (!n) return n.error();
  auto v = detail::toValue(*n);
  if (!v) return v.error();
  out = std::move(*v);
  return Ok{};
}

// True only when no overflow error is pending and nothing but white space remains.
bool Stream::atCleanEnd() {
  return overflow_.empty() && detail::skipSpace(data_, pos_) == data_.size();
}

}  // namespace qav::json
