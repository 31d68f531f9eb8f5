// relay.json, the settings in memory and the link state other tasks may read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/config.h"
#include "core/path.h"
#include "core/syserr.h"
#include "relay/state.h"

namespace qav {

namespace {

// The whole file; a missing file gives nothing.
Result<std::optional<std::string>> readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return pathError("open", path, errno);
  }
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return pathError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

Status writeAll(int fd, const std::string& tmp, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("write", tmp, errno);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok{};
}

}  // namespace

std::string relayConfigPath() {
  std::string dir = env("QAV_CONFIG_DIR");
  if (dir.empty()) dir = env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  return joinPath(dir, "relay.json");
}

Status saveConfig(const std::string& path, const RelayConfig& cfg) {
  if (path.empty()) return fail("设备连接配置目录尚未设置");
  if (auto valid = validateServerURL(cfg.serverUrl); !valid) return valid.error();
  const std::string text = json::encodeRecordIndented(cfg);
  const std::string tmp = path + ".tmp";
  // O_NOFOLLOW and fchmod: the file carries the device token, so a planted
  // link or a stale temporary file of another mode must not widen access.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return pathError("open", tmp, errno);
  Status written = ::fchmod(fd, 0600) == 0 ? writeAll(fd, tmp, text) : pathError("chmod", tmp, errno);
  // Durable before the rename, so a power cut leaves the old file or the new one.
  if (written && ::fsync(fd) != 0) written = pathError("sync", tmp, errno);
  if (::close(fd) != 0 && written) written = pathError("close", tmp, errno);
  if (!written) return written;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail("rename " + tmp + " " + path + ": " + errnoText(err));
  }
  return Ok{};
}

RelayManager::RelayManager() : state_(std::make_unique<State>()) {}
RelayManager::~RelayManager() = default;

Result<std::unique_ptr<RelayManager>> RelayManager::load(const std::string& path, Server& service) {
  std::unique_ptr<RelayManager> m(new RelayManager());
  State& st = *m->state_;
  st.cfg.serverUrl = std::string(kDefaultServerURL);
  st.path = path;
  st.service = &service;
  if (path.empty()) return m;
  auto data = readWhole(path);
  if (!data) return data.error();
  if (!data->has_value()) return m;
  if (Status s = json::decode(**data, st.cfg); !s) return s.error();
  auto url = validateServerURL(st.cfg.serverUrl);
  if (!url) return url.error();
  st.cfg.serverUrl = std::move(*url);
  return m;
}

RelayManager::Snapshot RelayManager::snapshot() const {
  std::shared_lock lock(state_->mu);
  return Snapshot{state_->cfg, state_->connected};
}

Status RelayManager::updateServer(std::string_view address) {
  auto url = validateServerURL(address);
  if (!url) return url.error();
  State& st = *state_;
  {
    std::unique_lock lock(st.mu);
    if (*url == st.cfg.serverUrl) return Ok{};
    RelayConfig next{*url, st.cfg.deviceId, st.cfg.deviceToken};
    if (Status s = saveConfig(st.path, next); !s) return s;
    st.cfg = std::move(next);
    if (st.conn) st.conn->abort();
    st.connected = false;
  }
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
  if (state_->conn) state_->conn->abort();
}

void RelayManager::setTimings(const RelayTimings& timings) { state_->timings = timings; }

}  // namespace qav
