// Relay server addresses: the WebSocket address derived from a stored one.
// (validateServerURL itself is declared in relay/relay_manager.h.)
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace qav {

struct RelayTarget {
  bool tls = false;          // "wss"
  std::string host;          // for resolving, SNI and verification (IPv6 without brackets)
  std::string port;          // numeric, the scheme's default when none was written
  std::string hostHeader;    // host and port as written in the address
  std::string target;        // "/relay?deviceId=..."
};

// From a normalised server address and the device id of the attempt.
Result<RelayTarget> relayTarget(std::string_view serverUrl, std::string_view deviceId);

}  // namespace qav
