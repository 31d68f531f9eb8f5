/*
 * End-to-end tests that drive the container tools against a private Docker Engine from the test
 * support. The engine and one test container are set up once per suite; if either fails,
 * skipReason holds the cause and every test skips with it. Each test starts its own agent pointed
 * at the engine's socket with actions enabled. It calls tools through run and act, and checks the
 * container's real state through running and startedAt, which ask the engine directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/agent.h"
#include "support/docker_engine.h"

namespace {

using namespace qav::test;

// The container tools against a real Docker Engine of the test's own.
class DockerEngineEndToEnd : public testing::Test {
 protected:
  static inline DockerEngine* engine = nullptr;
  static inline std::string skipReason;
  static constexpr const char* kName = "qav-e2e";

  static void SetUpTestSuite() {
    engine = new DockerEngine();
    if (!engine->ready()) {
      skipReason = engine->failure();
      return;
    }
    // A non-empty answer is the reason the container could not be created. It skips the tests the
    // same way as an engine that never came up.
    skipReason = engine->createTestContainer(kName);
  }
  static void TearDownTestSuite() {
    delete engine;
    engine = nullptr;
  }

  TempDir dir;
  std::unique_ptr<Agent> agent;

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << "no private Docker Engine: " << skipReason;
    Env env = baseEnv(dir);
    env["QAV_DOCKER_SOCKET"] = engine->socket();
    env["QAV_ENABLE_DOCKER_ACTIONS"] = "1";
    agent = std::make_unique<Agent>(env);
  }

  // The envelope's "data" (as JSON text) or its "error".
  std::string run(std::string_view tool, std::string_view args = {}) {
    auto v = qav::json::parse(agent->execute(tool, args).body);
    if (!v.ok()) return "unreadable reply";
    const auto& o = v->as_object();
    // A successful envelope without data gives an empty string. A failure is prefixed with "error:
    // " so the two cannot be confused.
    if (o.at("ok").as_bool()) return o.contains("data") ? qav::json::encode(o.at("data")) : "";
    return "error: " + std::string(o.at("error").as_string());
  }
  std::string act(std::string_view action) {
    return run(std::string("docker.") + std::string(action), std::string(R"({"containerId":")") + kName + "\"}");
  }
  bool running() {
    auto v = qav::json::parse(engine->request("GET", std::string("/containers/") + kName + "/json").body);
    return v.ok() && v->at("State").at("Running").as_bool();
  }
  std::string startedAt() {
    auto v = qav::json::parse(engine->request("GET", std::string("/containers/") + kName + "/json").body);
    return v.ok() ? std::string(v->at("State").at("StartedAt").as_string()) : "";
  }
};

TEST_F(DockerEngineEndToEnd, DrivesAContainerThroughItsLife) {
  std::string list = run("docker.list");
  EXPECT_NE(list.find(std::string("\"Names\":[\"/") + kName + "\"]"), std::string::npos) << list;
  EXPECT_NE(list.find(R"("State":"created")"), std::string::npos) << list;
  EXPECT_FALSE(running());

  EXPECT_EQ(act("start"), R"({"status":204})");
  EXPECT_TRUE(running());
  std::string firstStart = startedAt();

  EXPECT_EQ(act("restart"), R"({"status":204})");
  EXPECT_TRUE(running());
  // A restart must begin a new run, so the engine's StartedAt has to change.
  EXPECT_NE(startedAt(), firstStart);

  EXPECT_EQ(act("stop"), R"({"status":204})");
  EXPECT_FALSE(running());
  // Stopping a container that is already stopped makes the engine answer 304 with an empty body,
  // which the agent passes on as an error.
  EXPECT_EQ(act("stop"), "error: Docker HTTP 304: ");

  list = run("docker.list");
  EXPECT_NE(list.find(R"("State":"exited")"), std::string::npos) << list;

  // One record per action, in order, each written before the engine answered.
  std::vector<std::string> tools;
  std::string log = readFile(dir / "audit.jsonl");
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    auto rec = qav::json::parse(std::string_view(log).substr(at, end - at));
    ASSERT_TRUE(rec.ok()) << log;
    EXPECT_EQ(rec->at("target").as_string(), kName);
    tools.emplace_back(rec->at("tool").as_string());
  }
  // There are four records: the failed second stop was still recorded, while docker.list, which is
  // not an action, left none.
  EXPECT_EQ(tools, (std::vector<std::string>{"docker.start", "docker.restart", "docker.stop", "docker.stop"}));
}

TEST_F(DockerEngineEndToEnd, PassesTheEnginesRefusalOn) {
  EXPECT_EQ(run("docker.start", R"({"containerId":"no-such-box"})"),
            R"(error: Docker HTTP 404: {"message":"No such container: no-such-box"})");
}

}  // namespace
