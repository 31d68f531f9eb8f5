// A relay server for tests: a real WebSocket endpoint "/relay" and the
// pairing endpoint "/device/pair" on 127.0.0.1, plain or with TLS.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qav::test {

using namespace std::chrono_literals;

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point at;
  std::string header(std::string_view name) const;  // "" when missing
};

// One accepted WebSocket connection.
class RelayPeer {
 public:
  virtual ~RelayPeer() = default;
  // The next data message, or nothing when none came within `limit`.
  std::optional<std::string> next(std::chrono::milliseconds limit = 10s);
  // True once the connection ended (close frame, EOF or error) within `limit`.
  bool closedWithin(std::chrono::milliseconds limit);
  // The status code of the agent's close frame, 0 when none came.
  int closeCode() const;
  virtual void send(std::string text) = 0;

 protected:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  RelayPeer();
  friend class FakeRelay;
};

struct FakeRelayOptions {
  std::string certFile;  // TLS when set (PEM chain and key)
  std::string keyFile;
  bool readMessages = true;  // false: never reads, so never answers pings
};

class FakeRelay {
 public:
  explicit FakeRelay(FakeRelayOptions options = {});
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" ("https" with TLS).
  std::string url() const;

  // Status for WebSocket handshakes: 101 accepts, anything else refuses.
  void setHandshakeStatus(int status);
  // Status and body of the pairing endpoint (default 201 with a valid identity).
  void setPairReply(int status, std::string body);

  std::vector<SeenRequest> handshakes() const;    // every "/relay" request
  std::vector<SeenRequest> pairRequests() const;  // every "/device/pair" request
  int tlsFailures() const;

  // The next accepted WebSocket connection.
  std::shared_ptr<RelayPeer> waitPeer(std::chrono::milliseconds limit = 10s);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A test CA and a server certificate for "localhost" signed by it, made with
// the openssl command in `dir`.
struct TestPki {
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};
TestPki makeTestPki(const std::string& dir);

}  // namespace qav::test
