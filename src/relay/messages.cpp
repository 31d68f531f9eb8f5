/*
 * Builds and parses the JSON text of the relay link's messages. Incoming data frames are read into
 * RelayMessage through its jsonFields table, and the caller ends its message loop when decoding
 * fails. The ready, result and error replies are put together with the json library's encoders,
 * and the ready message also carries the tool catalog and the name from machineHostName.
 */
#include "relay/messages.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/syserr.h"
#include "tools/server.h"

namespace qav {

namespace {

// Members in ascending key order, as every string-keyed object is written.
struct ReadyMessage {
  std::string agentVersion;
  std::string arch;
  std::string deviceId;
  std::string hostname;
  std::string os;
  std::vector<CatalogEntry> tools;
  std::string type;

  static constexpr auto jsonFields = std::make_tuple(
      json::field("agentVersion", &ReadyMessage::agentVersion),
      json::field("arch", &ReadyMessage::arch), json::field("deviceId", &ReadyMessage::deviceId),
      json::field("hostname", &ReadyMessage::hostname), json::field("os", &ReadyMessage::os),
      json::field("tools", &ReadyMessage::tools), json::field("type", &ReadyMessage::type));
};

}  // namespace

Result<RelayMessage> decodeMessage(std::string_view data) {
  RelayMessage msg;
  json::Stream stream(data);
  // The status of the stream's first read is the only check made here, and its error goes back
  // unchanged to the caller.
  if (Status s = stream.next(msg); !s) return s.error();
  return msg;
}

std::string readyMessage(std::string_view deviceId, std::string_view hostname,
                         std::vector<CatalogEntry> tools) {
  // The architecture and OS are fixed strings and are not read from the machine; the version comes
  // from kVersion.
  ReadyMessage m{std::string(kVersion), "amd64", std::string(deviceId), std::string(hostname),
                 "linux", std::move(tools), "ready"};
  std::string out = json::encodeRecord(m);
  // The newline ends the record, so the ready frame carries one JSON line.
  out.push_back('\n');
  return out;
}

std::string resultMessage(std::string_view requestId, const json::Value& result) {
  // The tool's value is serialised to a JSON string and carried as the text of a single content
  // item of type "text", not as nested JSON.
  json::Object content{{"text", json::encode(result)}, {"type", "text"}};
  json::Object resultMember{{"content", json::Array{std::move(content)}}};
  return json::encodeStream(json::Object{
      {"requestId", requestId}, {"result", std::move(resultMember)}, {"type", "result"}});
}

std::string errorMessage(std::string_view requestId, std::string_view error) {
  return json::encodeStream(
      json::Object{{"error", error}, {"requestId", requestId}, {"type", "error"}});
}

Result<std::string> machineHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed buffer leaves a terminating zero even when the name is
  // truncated; on failure the errno text is returned.
  if (::gethostname(name, sizeof name - 1) != 0) return sysError("gethostname", errno);
  return std::string(name);
}

}  // namespace qav
