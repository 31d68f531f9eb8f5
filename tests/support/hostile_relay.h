// A relay server that misbehaves on purpose: it completes the WebSocket
// handshake by hand on a plain TCP socket, then reads and writes raw frames,
// so that tests can send what a well-behaved library never would (reserved
// bits, masked server frames, bad opcodes, huge lengths, floods) and see
// exactly which frames the agent sends back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qav::test {

using namespace std::chrono_literals;

struct WsFrame {
  bool fin = true;
  int rsv = 0;      // the three reserved bits, as 0..7
  int opcode = 0;   // 0 continuation, 1 text, 2 binary, 8 close, 9 ping, 10 pong
  bool masked = false;
  std::string payload;  // unmasked
  // Close frames: the status code (0 when the payload carried none) and reason.
  int closeCode() const;
  std::string closeReason() const;
};

// One accepted connection after a successful handshake.
class WsPeer {
 public:
  explicit WsPeer(int fd);
  ~WsPeer();
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  // Encodes a server frame (unmasked unless `mask`); `length`, when set,
  // replaces the real payload length in the header.
  static std::string frame(int opcode, std::string_view payload, bool fin = true, int rsv = 0,
                           bool mask = false, std::optional<std::uint64_t> length = {});
  // Sends bytes as they are; false once the agent stopped reading or left.
  bool send(std::string_view bytes, std::chrono::milliseconds limit = 5s);
  bool sendText(std::string_view text) { return send(frame(1, text)); }

  // The next frame from the agent, or nothing on time-out or end of stream.
  std::optional<WsFrame> readFrame(std::chrono::milliseconds limit = 10s);
  // The next complete data message (control frames are skipped and counted).
  std::optional<std::string> nextMessage(std::chrono::milliseconds limit = 10s);
  // Reads until the agent closes the TCP connection; the close frame it sent
  // on the way, if any, is kept.
  bool closedWithin(std::chrono::milliseconds limit);
  std::optional<WsFrame> closeFrame() const { return close_; }
  int pongs() const { return pongs_; }

  // Shrinks the kernel's receive buffer (before the agent sends much).
  void shrinkReceiveBuffer();
  int fd() const { return fd_; }

 private:
  bool fill(std::size_t want, std::chrono::steady_clock::time_point end);

  int fd_;
  std::string in_;
  bool eof_ = false;
  std::optional<WsFrame> close_;
  int pongs_ = 0;
};

class HostileRelay {
 public:
  HostileRelay();  // listens on 127.0.0.1, any free port
  ~HostileRelay();
  HostileRelay(const HostileRelay&) = delete;
  HostileRelay& operator=(const HostileRelay&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Accepts the next connection and answers its handshake with 101;
  // `beforeAnswer` runs once the handshake request has arrived.
  std::unique_ptr<WsPeer> accept(std::chrono::milliseconds limit = 10s,
                                 const std::function<void()>& beforeAnswer = {});

 private:
  int listen_ = -1;
  int port_ = 0;
};

}  // namespace qav::test
