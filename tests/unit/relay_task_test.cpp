// The relay task in this process against the fake relay: stop signal,
// pong deadline, address changes and resets.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <thread>

#include "relay/relay_manager.h"
#include "relay/state.h"
#include "relay/stop_signal.h"
#include "support/agent.h"
#include "support/fake_relay.h"
#include "support/hostile_relay.h"
#include "tools/server.h"

namespace qav {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeRelay;
using test::FakeRelayOptions;
using test::TempDir;

// A paired manager whose relay task runs on two I/O threads.
class RelayTask : public ::testing::Test {
 protected:
  void start(const std::string& serverUrl, RelayTimings timings) {
    test::writeFile(path, R"({"serverUrl":")" + serverUrl +
                              R"(","deviceId":"dev","deviceToken":")" + std::string(40, 't') + "\"}");
    auto m = RelayManager::load(path, server);
    ASSERT_TRUE(m.ok());
    manager = std::move(*m);
    manager->setTimings(timings);
    boost::asio::co_spawn(ioc, manager->run(stop), [this](std::exception_ptr) { ended = true; });
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
  }

  void TearDown() override {
    stop->fire();
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
    ioc.stop();
    for (auto& t : threads) t.join();
  }

  bool connected() const { return manager->snapshot().connected; }

  TempDir dir;
  Server server;
  std::string path = dir / "relay.json";
  boost::asio::io_context ioc;
  std::vector<std::thread> threads;
  std::unique_ptr<RelayManager> manager;
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::atomic<bool> ended{false};
};

TEST_F(RelayTask, StopEndsTheConnectionAndTheTask) {
  FakeRelay relay;
  start(relay.url(), RelayTimings{.retry = 50ms});
  auto peer = relay.waitPeer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->next());  // "ready"
  EXPECT_TRUE(eventually([&] { return connected(); }));

  stop->fire();
  EXPECT_TRUE(peer->closedWithin(5s));
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  EXPECT_FALSE(connected());
  EXPECT_EQ(relay.handshakes().size(), 1u);  // the task ended: no attempt can follow
}

TEST_F(RelayTask, PongsAloneKeepTheConnection) {
  const RelayTimings timings{.retry = 50ms, .pingInterval = 100ms, .pongWait = 600ms};
  FakeRelayOptions quiet;
  quiet.readMessages = false;  // never reads, so never answers a ping
  FakeRelay silent(quiet);
  FakeRelay answering;
  start(silent.url(), timings);
  auto mute = silent.waitPeer();
  ASSERT_TRUE(mute);
  EXPECT_TRUE(mute->closedWithin(5s));
  EXPECT_TRUE(eventually([&] { return silent.handshakes().size() >= 2; }));

  // Pongs move the deadline: the connection outlives several deadlines.
  ASSERT_TRUE(manager->updateServer(answering.url()).ok());
  auto peer = answering.waitPeer();
  ASSERT_TRUE(peer);
  EXPECT_FALSE(peer->closedWithin(2s));
}

TEST_F(RelayTask, NewAddressReconnectsAtOnce) {
  FakeRelay first, second;
  start(first.url(), RelayTimings{.retry = 60s});  // only a wake-up explains a quick reconnect
  auto a = first.waitPeer();
  ASSERT_TRUE(a);
  EXPECT_TRUE(eventually([&] { return connected(); }));

  // The same address in another spelling changes nothing.
  ASSERT_TRUE(manager->updateServer(first.url() + "/").ok());
  EXPECT_TRUE(connected());

  ASSERT_TRUE(manager->updateServer(second.url()).ok());
  EXPECT_TRUE(a->closedWithin(2s));
  auto b = second.waitPeer(3s);
  ASSERT_TRUE(b);
  EXPECT_EQ(first.handshakes().size(), 1u);
  EXPECT_TRUE(eventually([&] { return connected(); }));
  EXPECT_EQ(manager->snapshot().cfg.deviceId, "dev");
}

TEST_F(RelayTask, ConnectionOpenedWithStaleSettingsIsNeverRegistered) {
  test::HostileRelay old;
  FakeRelay current;
  start(old.url(), RelayTimings{.retry = 60s});
  // The address changes while the old server holds the handshake; answered
  // afterwards, it opens a link with stale settings.
  auto stale = old.accept(5s, [&] { EXPECT_TRUE(manager->updateServer(current.url()).ok()); });
  ASSERT_TRUE(stale);
  EXPECT_FALSE(stale->nextMessage(300ms).has_value());  // no "ready"
  EXPECT_TRUE(stale->closedWithin(2s));
  auto peer = current.waitPeer(3s);
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->next().has_value());
  EXPECT_TRUE(eventually([&] { return connected(); }));
}

TEST_F(RelayTask, ResetClosesAndTheTaskReconnects) {
  FakeRelay relay;
  start(relay.url(), RelayTimings{.retry = 100ms});
  auto a = relay.waitPeer();
  ASSERT_TRUE(a);
  EXPECT_TRUE(eventually([&] { return connected(); }));
  manager->resetConnection();
  EXPECT_TRUE(a->closedWithin(2s));
  auto b = relay.waitPeer();
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->next().has_value());
  EXPECT_TRUE(eventually([&] { return connected(); }));
}

TEST_F(RelayTask, ServerThatStopsReadingLosesTheLinkAtThePingLimit) {
  test::HostileRelay relay;
  start(relay.url(), RelayTimings{.retry = 100ms, .pingInterval = 300ms, .pingWrite = 300ms});
  auto peer = relay.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->nextMessage());  // "ready"
  EXPECT_TRUE(eventually([&] { return connected(); }));
  peer->shrinkReceiveBuffer();
  // Large request ids make large replies that are never read: the agent's
  // writer stalls, so the keepalive's ping misses its write limit.
  const std::string message = test::WsPeer::frame(
      1, R"({"type":"request","requestId":")" + std::string(1 << 20, 'i') + R"(","method":"x"})");
  for (int i = 0; i < 64 && peer->send(message, 500ms); ++i) {
  }
  auto again = relay.accept(5s);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->nextMessage().has_value());
  EXPECT_TRUE(eventually([&] { return connected(); }));
}

}  // namespace
}  // namespace qav
