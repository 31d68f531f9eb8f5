// Relay settings (relay.json), the device identity and the live link state.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json.h"

namespace qav {

struct Server;
class StopSignal;   // relay/stop_signal.h
class RelayConnection;  // relay/connection.h
struct RelayTimings;    // relay/state.h

struct RelayConfig {
  std::string serverUrl;
  std::string deviceId;
  std::string deviceToken;

  bool operator==(const RelayConfig&) const = default;

  static constexpr auto jsonFields =
      std::make_tuple(json::field("serverUrl", &RelayConfig::serverUrl),
                      json::field("deviceId", &RelayConfig::deviceId, json::omitEmpty),
                      json::field("deviceToken", &RelayConfig::deviceToken, json::omitEmpty));
};

// Full path of relay.json: QAV_CONFIG_DIR, else TMPDIR, else /tmp.
std::string relayConfigPath();

// Checks and normalises a relay server address (Chinese messages).
Result<std::string> validateServerURL(std::string_view address);

class RelayManager {
 public:
  // loadRelay: defaults when the file is missing; errors for an unreadable or
  // malformed file or an invalid stored address.
  static Result<std::unique_ptr<RelayManager>> load(const std::string& path, Server& service);

  struct Snapshot {
    RelayConfig cfg;
    bool connected = false;
  };
  Snapshot snapshot() const;

  // Saves and applies a new server address; closes a live connection.
  Status updateServer(std::string_view address);

  // {"deviceId","paired","relayConnected","serverUrl"}; never the token.
  json::Value configInfo() const;

  // Pairs with a code; blocks up to the deadline (run it off the I/O threads).
  Status pair(std::chrono::steady_clock::time_point deadline, std::string_view code);

  // Closes the registered connection's network connection, if any, under mu.
  void resetConnection();

  // The relay task; returns only after `stop` fired.
  boost::asio::awaitable<void> run(std::shared_ptr<StopSignal> stop);

  // Shorter timing for tests of the relay task; the service keeps the defaults.
  void setTimings(const RelayTimings& timings);

  // Implementation state lives in relay/*.cpp.
  struct State;
  ~RelayManager();

 private:
  RelayManager();
  std::unique_ptr<State> state_;
};

}  // namespace qav
