// The real agent against a relay server that breaks the rules: bad frames,
// oversized messages, close frames, floods and a server that stops reading.
// Whatever arrives, the agent answers as RFC 6455 asks, never crashes and
// comes back about five seconds after the connection ended.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "support/agent.h"
#include "support/hostile_relay.h"

namespace qav::test {
namespace {

using Clock = std::chrono::steady_clock;

Env pairedEnv(const TempDir& dir, const std::string& serverUrl) {
  const std::string cfgDir = dir / "cfg";
  ::mkdir(cfgDir.c_str(), 0700);
  writeFile(cfgDir + "/relay.json",
            R"({"serverUrl":")" + serverUrl + R"(","deviceId":"dev-1","deviceToken":")" +
                std::string(40, 'k') + "\"}",
            0600);
  Env env = baseEnv(dir);
  env["QAV_CONFIG_DIR"] = cfgDir;
  return env;
}

std::string request(const std::string& id, const std::string& method = "ext_fnos_nothing") {
  return R"({"type":"request","requestId":")" + id + R"(","method":")" + method + "\"}";
}

std::string closePayload(int code, std::string_view reason = {}) {
  std::string p{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return p + std::string(reason);
}

// Connects an agent to its own hostile relay and waits for "ready".
struct Rig {
  TempDir dir;
  HostileRelay relay;
  Agent agent{pairedEnv(dir, relay.url())};
  std::unique_ptr<WsPeer> peer = relay.accept();

  // "" when the agent is connected and has announced itself.
  std::string ready() {
    if (!peer) return "no connection";
    auto m = peer->nextMessage();
    if (!m || !m->starts_with(R"({"agentVersion":)")) return "no ready message";
    return "";
  }

  // "" when the agent is alive, its local API answers and it reconnects
  // 4.5 to 8 seconds after `ended`.
  std::string comesBack(Clock::time_point ended) {
    auto again = relay.accept(12s);
    const auto waited = Clock::now() - ended;
    if (agent.waitExit(0ms) != -1) return "the agent ended";
    if (agent.get("/healthz", false).status != 200) return "local API silent";
    if (!again) return "no reconnection";
    if (waited < 4500ms || waited > 8000ms)
      return "reconnected after " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) + " ms";
    peer = std::move(again);
    return ready();
  }
};

constexpr int kAnyCode = -1;

struct CloseCase {
  const char* name;
  std::function<std::string()> bytes;  // what the server sends
  int closeCode;                       // of the agent's close frame; 0: empty payload
};

std::string check(const CloseCase& c) {
  Rig rig;
  if (auto e = rig.ready(); !e.empty()) return e;
  rig.peer->send(c.bytes(), 10s);  // may stop early: the agent closes first
  if (!rig.peer->closedWithin(5s)) return "connection not closed";
  const auto ended = Clock::now();
  auto f = rig.peer->closeFrame();
  if (!f) return "no close frame";
  if (!f->masked) return "close frame not masked";
  if (c.closeCode == 0 && !f->payload.empty()) return "close frame not empty: code " + std::to_string(f->closeCode());
  if (c.closeCode > 0 && f->closeCode() != c.closeCode)
    return "close code " + std::to_string(f->closeCode());
  if (!f->closeReason().empty()) return "close reason \"" + f->closeReason() + "\"";
  return rig.comesBack(ended);
}

TEST(RelayHostile, ViolationsAndClosesAreAnsweredAndTheAgentComesBack) {
  const std::string big(2 * 1024 * 1024 + 1, ' ');
  const CloseCase cases[] = {
      {"reserved opcode", [] { return WsPeer::frame(3, "x"); }, 1002},
      {"reserved control opcode", [] { return WsPeer::frame(11, ""); }, 1002},
      {"reserved bit without extension", [] { return WsPeer::frame(1, "{}", true, 4); }, 1002},
      {"masked server frame", [] { return WsPeer::frame(1, "{}", true, 0, true); }, 1002},
      {"fragmented ping", [] { return WsPeer::frame(9, "", false); }, 1002},
      {"control frame over 125 bytes", [] { return WsPeer::frame(9, std::string(126, 'p')); }, 1002},
      {"continuation without a start", [] { return WsPeer::frame(0, "x"); }, 1002},
      {"new message inside a fragmented one",
       [] { return WsPeer::frame(1, "{", false) + WsPeer::frame(1, "}"); }, 1002},
      {"length with the top bit set",
       [] { return WsPeer::frame(2, "", true, 0, false, std::uint64_t(1) << 63); }, kAnyCode},
      {"text that is not UTF-8", [] { return WsPeer::frame(1, "\xff\xfe"); }, 1007},
      {"message over 2 MiB in one frame", [&] { return WsPeer::frame(1, big); }, 1009},
      {"message over 2 MiB in fragments",
       [] {
         std::string out = WsPeer::frame(1, std::string(65536, ' '), false);
         for (int i = 0; i < 32; ++i) out += WsPeer::frame(0, std::string(65536, ' '), false);
         return out + WsPeer::frame(0, " ");
       },
       1009},
      {"bytes that are not frames", [] { return std::string("GET / HTTP/1.1\r\n\r\n"); }, 1002},
      {"close with a code and a reason", [] { return WsPeer::frame(8, closePayload(1001, "bye")); }, 1001},
      {"close with an application code", [] { return WsPeer::frame(8, closePayload(4000)); }, 4000},
      {"close without a code", [] { return WsPeer::frame(8, ""); }, 0},
      {"close with a one-byte payload", [] { return WsPeer::frame(8, "x"); }, 1002},
      {"close with a reserved code", [] { return WsPeer::frame(8, closePayload(1005)); }, 1002},
  };
  // Each case waits five seconds for the return; run them side by side.
  std::vector<std::future<std::string>> results;
  for (const auto& c : cases) results.push_back(std::async(std::launch::async, [&c] { return check(c); }));
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[i].get(), "");
  }
}

TEST(RelayHostile, ResetInsideAFrameIsSurvived) {
  Rig rig;
  ASSERT_EQ(rig.ready(), "");
  rig.peer->send(WsPeer::frame(1, std::string(1000, 'x')).substr(0, 100));
  linger hard{1, 0};  // close with a reset
  ::setsockopt(rig.peer->fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  rig.peer.reset();
  EXPECT_EQ(rig.comesBack(Clock::now()), "");
}

TEST(RelayHostile, PingFloodIsAnsweredAndTheLinkStaysUp) {
  Rig rig;
  ASSERT_EQ(rig.ready(), "");
  constexpr int kPings = 5000;
  std::string flood;
  for (int i = 0; i < kPings; ++i) flood += WsPeer::frame(9, "p" + std::to_string(i));
  flood += WsPeer::frame(1, request("after-flood"));
  // Send while reading: the agent's pongs must not be left to pile up.
  std::thread sender([&] { rig.peer->send(flood, 20s); });
  std::optional<std::string> reply = rig.peer->nextMessage(20s);
  sender.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"error":"unsupported NAS tool","requestId":"after-flood","type":"error"})" "\n");
  EXPECT_EQ(rig.peer->pongs(), kPings);
  EXPECT_FALSE(rig.peer->closedWithin(200ms));
}

TEST(RelayHostile, LongRepliesGoOutInMaskedFramesOfAtMost4096Bytes) {
  Rig rig;
  ASSERT_EQ(rig.ready(), "");
  // The reply echoes the id: 10,000 bytes of it make a reply of three frames.
  const std::string id(10000, 'i');
  ASSERT_TRUE(rig.peer->sendText(request(id)));
  std::string message;
  std::vector<std::size_t> sizes;
  for (;;) {
    auto f = rig.peer->readFrame();
    ASSERT_TRUE(f);
    if (f->opcode >= 8) continue;
    EXPECT_EQ(f->opcode, sizes.empty() ? 1 : 0);
    EXPECT_TRUE(f->masked);
    EXPECT_LE(f->payload.size(), 4096u);
    sizes.push_back(f->payload.size());
    message += f->payload;
    if (f->fin) break;
  }
  EXPECT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes.front(), 4096u);
  EXPECT_EQ(message, R"({"error":"unsupported NAS tool","requestId":")" + id + R"(","type":"error"})" "\n");
}

TEST(RelayHostile, ServerThatStopsReadingLeavesTheAgentServing) {
  Rig rig;
  ASSERT_EQ(rig.ready(), "");
  rig.peer->shrinkReceiveBuffer();
  // Replies echo the request id: large ids make large replies that the
  // server never reads, so the agent's writes stall.
  const std::string id(1024 * 1024, 'i');
  int sent = 0;
  while (sent < 64 && rig.peer->send(WsPeer::frame(1, request(id)), 1s)) ++sent;
  EXPECT_LT(sent, 64);  // the agent stopped reading: its writer is stuck
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    EXPECT_EQ(rig.agent.get("/healthz", false).status, 200);
    EXPECT_LT(Clock::now() - t0, 1s);
  }
  EXPECT_EQ(rig.agent.waitExit(0ms), -1);
}

}  // namespace
}  // namespace qav::test
