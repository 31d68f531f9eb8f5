// Shared state touched from many threads at once, built with
// ThreadSanitizer: the Docker-actions switch, the relay registration and its
// clean-up, audit appends and file writes.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "json/json.h"
#include "relay/relay_manager.h"
#include "relay/state.h"
#include "relay/stop_signal.h"
#include "support/agent.h"
#include "support/fake_relay.h"
#include "tools/base64.h"
#include "tools/server.h"

namespace qav {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::TempDir;

// Runs body(i) on n threads that start together.
template <class F>
void together(int n, F body) {
  // The counter starts at n and each thread decrements it and then spins until it reaches zero, so
  // no body runs before every thread exists; with n = 6, the sixth decrement releases all six
  // threads at once.
  std::atomic<int> waiting{n};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      body(i);
    });
  }
  // Every thread is joined before returning, so the locals that body captures by reference outlive
  // all of its calls.
  for (auto& t : threads) t.join();
}

TEST(Concurrency, DockerSwitchFlipsWhileRead) {
  TempDir dir;
  Server server;
  server.dockerActionsFile = dir / "docker-actions";
  std::atomic<bool> failed{false};
  // Threads 0, 2 and 4 write the switch and alternate its value by (k + i) % 2, while threads 1, 3
  // and 5 only read it, so reads overlap writes throughout.
  together(6, [&](int i) {
    for (int k = 0; k < 200; ++k) {
      if (i % 2 == 0) {
        if (!server.setDockerActions((k + i) % 2 == 0).ok()) failed = true;
      } else {
        (void)server.dockerActionsEnabled();
      }
    }
  });
  EXPECT_FALSE(failed);
  // Once all writers are done, the file and the in-memory switch must agree, whichever writer
  // finished last.
  EXPECT_EQ(test::readFile(server.dockerActionsFile), server.dockerActionsEnabled() ? "1\n" : "0\n");
  // No temporary file may remain after all 600 writes.
  EXPECT_FALSE(test::exists(server.dockerActionsFile + ".tmp"));
}

TEST(Concurrency, AuditRecordsStayWhole) {
  TempDir dir;
  Server server;
  server.auditPath = dir / "audit.jsonl";
  // 8 threads each append 100 records, 800 in all.
  constexpr int kThreads = 8, kEach = 100;
  together(kThreads, [&](int i) {
    for (int k = 0; k < kEach; ++k)
      EXPECT_TRUE(server.audit("files.write", "/t" + std::to_string(i) + "/" + std::to_string(k)).ok());
  });
  std::istringstream lines(test::readFile(server.auditPath));
  std::set<std::string> targets;
  for (std::string line; std::getline(lines, line);) {
    // Each line must parse as JSON on its own, so two appends that interleaved or tore would fail
    // here.
    auto v = json::parse(line);
    ASSERT_TRUE(v.ok()) << line;
    targets.insert(std::string(v->as_object().at("target").as_string()));
  }
  // Every (i, k) pair gives a distinct target, so exactly 800 distinct targets means no record was
  // lost or merged.
  EXPECT_EQ(targets.size(), std::size_t(kThreads * kEach));
}

TEST(Concurrency, FileWritesToOneAndManyFiles) {
  TempDir dir;
  Server server;
  server.roots = {dir / "root"};
  ::mkdir(server.roots[0].c_str(), 0755);
  server.auditPath = dir / "audit.jsonl";
  // Builds the files.write arguments for a name under the root, with the content passed as base64
  // and overwrite on.
  const auto args = [&](const std::string& name, const std::string& content) {
    return R"({"path":")" + server.roots[0] + "/" + name + R"(","overwrite":true,"contentBase64":")" +
           base64Encode(content) + "\"}";
  };
  constexpr int kThreads = 6;
  together(kThreads, [&](int i) {
    // Thread i writes 1000 + i copies of the letter 'a' + i, so each thread's content differs in
    // both length and byte.
    const std::string mine(1000 + i, char('a' + i));
    for (int k = 0; k < 30; ++k) {
      EXPECT_TRUE(server.files("files.write", args("own-" + std::to_string(i), mine)).ok());
      // All threads overwrite "shared" at once and the reads race with those writes; only the
      // success of each write is checked, not the final contents or what the reads return.
      EXPECT_TRUE(server.files("files.write", args("shared", mine)).ok());
      (void)server.files("files.read", R"({"path":")" + server.roots[0] + "/shared\"}");
    }
  });
  // A file touched by only one thread must hold exactly that thread's content.
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(test::readFile(server.roots[0] + "/own-" + std::to_string(i)), std::string(1000 + i, char('a' + i)));
}

TEST(Concurrency, RelayRegistrationAndCleanUpUnderResets) {
  TempDir dir;
  Server server;
  test::FakeRelay relay;
  const std::string path = dir / "relay.json";
  test::writeFile(path, R"({"serverUrl":")" + relay.url() + R"(","deviceId":"dev","deviceToken":")" +
                            std::string(40, 't') + "\"}");
  auto loaded = RelayManager::load(path, server);
  ASSERT_TRUE(loaded.ok());
  auto manager = std::move(*loaded);
  server.relay = manager.get();
  // A 10 ms retry makes reconnects after each reset fast enough to happen many times within the
  // test.
  manager->setTimings(RelayTimings{.retry = 10ms});
  auto stop = std::make_shared<StopSignal>();
  boost::asio::io_context ioc;
  std::atomic<bool> ended{false};
  boost::asio::co_spawn(ioc, manager->run(stop), [&](std::exception_ptr) { ended = true; });
  std::vector<std::thread> io;
  // Two threads run the context, so the manager's coroutine handlers may run on either of them
  // while the test threads call in.
  for (int i = 0; i < 2; ++i) io.emplace_back([&] { ioc.run(); });

  // The stress phase starts only after the first connection is up.
  ASSERT_TRUE(eventually([&] { return manager->snapshot().connected; }));
  // Other tasks cut the link and read the state while the relay task
  // registers, cleans up and reconnects.
  together(4, [&](int i) {
    for (int k = 0; k < 40; ++k) {
      switch (i) {
        case 0: manager->resetConnection(); break;
        case 1: (void)manager->configInfo(); break;
        case 2: (void)manager->snapshot(); break;
        case 3:
          (void)manager->updateServer(k % 2 ? relay.url() : relay.url() + "/");
          break;
      }
      std::this_thread::sleep_for(1ms);  // spreads the calls over several connections
    }
  });
  EXPECT_TRUE(eventually([&] { return manager->snapshot().connected; }));
  // At least two handshakes means the relay task reconnected at least once after the resets.
  EXPECT_GE(relay.handshakes().size(), 2u);

  // Firing the stop signal ends run; the completion handler sets ended, and the manager must then
  // report itself disconnected.
  stop->fire();
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  EXPECT_FALSE(manager->snapshot().connected);
  // Stopping the context makes both run threads return even if work is still queued, so the joins
  // cannot hang.
  ioc.stop();
  for (auto& t : io) t.join();
}

}  // namespace
}  // namespace qav
