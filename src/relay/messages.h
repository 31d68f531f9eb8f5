// The relay link's messages: what the agent sends and what it reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "relay/catalog.h"

namespace qav {

struct RelayMessage {
  std::string type;
  std::string requestId;
  std::string method;
  json::Raw params;

  static constexpr auto jsonFields = std::make_tuple(
      json::field("type", &RelayMessage::type), json::field("requestId", &RelayMessage::requestId),
      json::field("method", &RelayMessage::method), json::field("params", &RelayMessage::params));
};

// The first JSON value of a data message; what follows it is ignored.
Result<RelayMessage> decodeMessage(std::string_view data);

// Outgoing messages, each in the stream form.
std::string readyMessage(std::string_view deviceId, std::string_view hostname,
                         std::vector<CatalogEntry> tools);
std::string resultMessage(std::string_view requestId, const json::Value& result);
std::string errorMessage(std::string_view requestId, std::string_view error);

// The machine's host name, or the system's error text.
Result<std::string> machineHostName();

}  // namespace qav
