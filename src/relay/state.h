// The relay link's state behind RelayManager (shared by the relay/*.cpp files).
#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>

#include "relay/connection.h"
#include "relay/relay_manager.h"
#include "relay/stop_signal.h"

namespace qav {

// The relay task's timing; fixed for the service, shortened only by tests.
struct RelayTimings {
  std::chrono::milliseconds retry{5000};
  std::chrono::milliseconds pingInterval{60000};
  std::chrono::milliseconds pingWrite{4000};
  std::chrono::milliseconds pongWait{150000};
  std::chrono::milliseconds opening{12000};
};

struct RelayManager::State {
  mutable std::shared_mutex mu;
  RelayConfig cfg;                          // under mu
  std::string path;
  std::shared_ptr<RelayConnection> conn;    // under mu
  bool connected = false;                   // under mu
  WakeSignal changed;
  Server* service = nullptr;
  RelayTimings timings;
};

// The default relay server address of an unconfigured device.
inline constexpr std::string_view kDefaultServerURL = "http://192.168.1.100:58082";

// Writes cfg to path through "<path>.tmp" (mode 0600) and a rename. The
// caller holds mu for writing.
Status saveConfig(const std::string& path, const RelayConfig& cfg);

// One connection attempt and the life of the connection (relay/connection.cpp).
boost::asio::awaitable<void> connect(RelayManager::State& state,
                                     std::shared_ptr<StopSignal> stop, RelayConfig attempt);

}  // namespace qav
