// Test support: the real agent binary in a temporary directory, and HTTP
// clients over TCP and Unix sockets.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qav::test {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

inline constexpr std::string_view kToken = "test-token-0123456789abcdef-0123456789";

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void writeFile(const std::string& path, std::string_view content, int mode = 0644);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
int fileMode(const std::string& path);  // permission bits, -1 when missing

// A free TCP port on 127.0.0.1 (bound once, then released).
int freePort();

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
  // First value of a header ("" when missing; names in any case).
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

struct Call {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One request on a new connection.
Reply httpCall(int port, const Call& call);
Reply unixCall(const std::string& socketPath, const Call& call);

// A raw client connection for malformed or slow input.
class RawConn {
 public:
  explicit RawConn(int port);                   // 127.0.0.1:port
  explicit RawConn(const std::string& unixPath);
  ~RawConn();
  void send(std::string_view bytes);            // false-free: throws on failure
  // Reads until the peer closes or `limit` passes; returns what arrived.
  std::string readUntilClose(std::chrono::milliseconds limit);
  // Reads one HTTP reply (head and body) on this connection.
  Reply readReply(std::chrono::milliseconds limit = 5s);
  // True when the peer closes the connection within `limit`.
  bool closedWithin(std::chrono::milliseconds limit);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;
};

// The environment every test agent starts from: the token, one approved root
// (dir/root, created), TMPDIR=dir, the port, nothing else.
Env baseEnv(const TempDir& dir);

// The real agent binary, started with exactly `env` (nothing inherited).
class Agent {
 public:
  // Starts the agent; when waitReady, waits for the listening line and for
  // the port to accept connections.
  explicit Agent(Env env, bool waitReady = true);
  ~Agent();  // SIGKILL and reap
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Exit status once the process ended within `limit`, -1 otherwise.
  int waitExit(std::chrono::milliseconds limit = 10s);
  // Everything the agent wrote to standard error so far.
  std::string log() const;
  bool waitForLog(std::string_view text, std::chrono::milliseconds limit = 10s) const;

  Reply call(const Call& call) const { return httpCall(port_, call); }
  Reply get(const std::string& target, bool withToken = true) const;
  // POST /v1/execute with the token and {"tool":tool,"args":args} (args as
  // raw JSON text; empty leaves "args" out).
  Reply execute(std::string_view tool, std::string_view args = {}) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Polls `cond` every few milliseconds until it holds or `limit` passes.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 10s);

}  // namespace qav::test

#include <thread>
template <class F>
bool qav::test::eventually(F cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}
