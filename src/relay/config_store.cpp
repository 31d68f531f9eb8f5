// relay.json, the settings in memory and the link state other tasks may read.
#include <mutex>

#include "core/config.h"
#include "core/file.h"
#include "core/path.h"
#include "relay/state.h"

namespace qav {

// QAV_CONFIG_DIR comes first, then TMPDIR, then "/tmp". With neither variable set, "relay.json" is
// joined to "/tmp".
std::string relayConfigPath() {
  std::string dir = env("QAV_CONFIG_DIR");
  if (dir.empty()) dir = env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  return joinPath(dir, "relay.json");
}

Status saveConfig(const std::string& path, const RelayConfig& cfg) {
  // An empty path fails with code unavailable and writes nothing.
  if (path.empty()) return fail("设备连接配置目录尚未设置", ErrorCode::unavailable);
  // The URL is only checked here; cfg.serverUrl is saved as given, not in its validated form.
  if (auto valid = validateServerURL(cfg.serverUrl); !valid) return valid.error();
  // The file carries the device token: written with mode 0600 and replaced
  // whole, so that a power cut leaves the old settings or the new ones.
  return replaceFile(path, json::encodeRecordIndented(cfg));
}

RelayManager::RelayManager() : state_(std::make_unique<State>()) {}
RelayManager::~RelayManager() = default;

// Defaults come first. An empty path or a missing file returns them and writes nothing. Any other
// read error, a decode error or an invalid URL fails the load. On success the URL is replaced by
// its validated form.
Result<std::unique_ptr<RelayManager>> RelayManager::load(const std::string& path, Server& service) {
  std::unique_ptr<RelayManager> m(new RelayManager());
  State& st = *m->state_;
  st.cfg.serverUrl = std::string(kDefaultServerURL);
  st.path = path;
  st.service = &service;
  if (path.empty()) return m;
  auto data = readWholeFile(path);
  if (!data && data.code() == ErrorCode::notFound) return m;  // defaults, nothing written
  if (!data) return data.error();
  if (Status s = json::decode(*data, st.cfg); !s) return s.error();
  auto url = validateServerURL(st.cfg.serverUrl);
  if (!url) return url.error();
  st.cfg.serverUrl = std::move(*url);
  return m;
}

RelayManager::Snapshot RelayManager::snapshot() const {
  std::shared_lock lock(state_->mu);
  // Copied under one shared lock, so the config and the connected flag come from the same moment.
  return Snapshot{state_->cfg, state_->connected};
}

Status RelayManager::updateServer(std::string_view address) {
  auto url = validateServerURL(address);
  if (!url) return url.error();
  State& st = *state_;
  {
    std::unique_lock lock(st.mu);
    // The same URL writes nothing, keeps the connection and raises no change.
    if (*url == st.cfg.serverUrl) return Ok{};
    RelayConfig next{*url, st.cfg.deviceId, st.cfg.deviceToken};
    // The file is written while the lock is held and before memory changes. If saving fails, the
    // config in memory and the link are left as they were.
    if (Status s = saveConfig(st.path, next); !s) return s;
    st.cfg = std::move(next);
    // The current link is aborted and marked down, so nothing stays connected to the old address.
    if (st.conn) st.conn->abort();
    st.connected = false;
  }
  // Raised only after the lock is released.
  st.changed.raise();
  return Ok{};
}

json::Value RelayManager::configInfo() const {
  const Snapshot s = snapshot();
  json::Object o;
  o["serverUrl"] = s.cfg.serverUrl;
  o["paired"] = !s.cfg.deviceId.empty();
  o["deviceId"] = s.cfg.deviceId;
  o["relayConnected"] = s.connected;
  return o;
}

void RelayManager::resetConnection() {
  std::unique_lock lock(state_->mu);
  // Unlike updateServer, this leaves the connected flag unchanged.
  if (state_->conn) state_->conn->abort();
}

void RelayManager::setTimings(const RelayTimings& timings) { state_->timings = timings; }

}  // namespace qav
