// A relay data message from its raw payload to the reply text: the decoding
// and the reply building of the message loop, with the tool call replaced by
// a reading of the parameters (tools have side effects).
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "json/json.h"
#include "relay/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto msg = qav::decodeMessage(payload);
  if (!msg) return 0;  // the loop ends the connection
  if (msg->type != "request" || msg->requestId.empty()) return 0;

  std::string reply;
  auto params = msg->params.empty() ? qav::Result<qav::json::Value>(qav::json::Value())
                                    : qav::json::parse(msg->params.text);
  if (params) {
    reply = qav::resultMessage(msg->requestId, *params);
  } else {
    reply = qav::errorMessage(msg->requestId, params.message());
  }

  // One JSON object and a line feed, echoing the request id.
  FUZZ_CHECK(reply.ends_with("\n"));
  auto back = qav::json::parse(std::string_view(reply).substr(0, reply.size() - 1));
  FUZZ_CHECK(back && back->is_object());
  const auto& obj = back->as_object();
  FUZZ_CHECK(obj.contains("requestId") && obj.at("requestId").is_string());
  FUZZ_CHECK(std::string_view(obj.at("requestId").as_string()) == msg->requestId);
  if (params) {
    const auto& text = obj.at("result").at("content").at(0).at("text").as_string();
    auto inner = qav::json::parse(std::string_view(text));
    FUZZ_CHECK(inner && *inner == *params);
  }
  return 0;
}
