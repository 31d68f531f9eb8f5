/*
 * Exercises the container tools through the agent's "/v1/execute" against FakeDocker, a scripted
 * engine on a Unix socket in the test's temporary directory. Each test starts an agent with start,
 * sets the fake's answer with engine.answer, and reads the reply envelope through outcome. The
 * fake's request log and connection count show what reached the engine, and the audit log shows
 * what was recorded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/agent.h"
#include "support/fake_docker.h"

namespace {

using namespace qav::test;
using Answer = FakeDocker::Answer;

// What "/v1/execute" answered, with "data" in the system's JSON form.
struct Outcome {
  bool ok = false;
  std::string data;
  std::string error;
};

// Reads the envelope loosely: a missing or non-boolean "ok" counts as failure, and a non-JSON body
// becomes the error text. A broken reply therefore fails the expectations instead of throwing.
Outcome outcome(const Reply& r) {
  Outcome o;
  auto v = qav::json::parse(r.body);
  if (!v.ok() || !v->is_object()) {
    o.error = "unreadable reply: " + r.body;
    return o;
  }
  const auto& obj = v->as_object();
  o.ok = obj.contains("ok") && obj.at("ok").is_bool() && obj.at("ok").as_bool();
  if (auto* d = obj.if_contains("data")) o.data = qav::json::encode(*d);
  if (auto* e = obj.if_contains("error"); e && e->is_string()) o.error = std::string(e->as_string());
  return o;
}

class DockerTools : public testing::Test {
 protected:
  TempDir dir;
  FakeDocker engine{dir / "docker.sock"};

  // An empty actions value leaves QAV_ENABLE_DOCKER_ACTIONS unset; an empty socket means the
  // fake's own.
  std::unique_ptr<Agent> start(const std::string& actions = "1", std::string socket = {}) {
    Env env = baseEnv(dir);
    env["QAV_DOCKER_SOCKET"] = socket.empty() ? engine.socket() : socket;
    if (!actions.empty()) env["QAV_ENABLE_DOCKER_ACTIONS"] = actions;
    // A proxy from the environment must never carry engine traffic.
    env["http_proxy"] = env["HTTP_PROXY"] = env["ALL_PROXY"] = "http://127.0.0.1:9";
    return std::make_unique<Agent>(env);
  }
  std::string auditLog() { return exists(dir / "audit.jsonl") ? readFile(dir / "audit.jsonl") : ""; }
};

TEST_F(DockerTools, SendsEachToolToItsEndpoint) {
  auto agent = start();
  // This single answer is expected to serve all four calls below.
  engine.answer({204, ""});
  struct Row {
    std::string tool, args, method, target;
  };
  std::vector<Row> rows = {
      {"docker.list", "", "GET", "/containers/json?all=1"},
      {"docker.start", R"({"containerId":"web-1"})", "POST", "/containers/web-1/start"},
      {"docker.stop", R"({"containerId":"web-1"})", "POST", "/containers/web-1/stop?t=10"},
      {"docker.restart", R"({"containerId":"Web.2_x"})", "POST", "/containers/Web.2_x/restart?t=10"},
  };
  for (const auto& row : rows) {
    Outcome o = outcome(agent->execute(row.tool, row.args));
    EXPECT_TRUE(o.ok) << row.tool << ": " << o.error;
    EXPECT_EQ(o.data, R"({"status":204})") << row.tool;
  }
  auto seen = engine.requests();
  ASSERT_EQ(seen.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(seen[i].method, rows[i].method);
    EXPECT_EQ(seen[i].target, rows[i].target);
    // The requests travel over the Unix socket but still name the host "docker".
    EXPECT_EQ(seen[i].host, "docker");
  }
  // One kept-alive connection served all four exchanges.
  EXPECT_EQ(engine.connections(), 1);
  std::string log = auditLog();
  for (const char* tool : {"docker.start", "docker.stop", "docker.restart"})
    EXPECT_NE(log.find(std::string(R"("tool":")") + tool + "\"}\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("docker.list"), std::string::npos);
}

TEST_F(DockerTools, TurnsEngineAnswersIntoResults) {
  auto agent = start();
  // (1 << 20) - 2 letters plus the two quotes make 1048576 bytes.
  const std::string bigString = "\"" + std::string((1 << 20) - 2, 'a') + "\"";  // exactly 1 MiB
  struct Row {
    const char* name;
    Answer answer;
    bool ok;
    std::string expect;  // data when ok; the error, or its start when ending in "*"
  };
  // JsonBody shows the engine's JSON re-encoded with sorted keys, and error bodies lose their
  // surrounding whitespace. The three limit rows show that only the first 1 MiB is decoded: one
  // trailing space past it is dropped harmlessly, while an array cut inside the limit fails to
  // decode.
  std::vector<Row> rows = {
      {"Empty204", {204, ""}, true, R"({"status":204})"},
      {"Empty200", {200, ""}, true, R"({"status":200})"},
      {"JsonBody", {200, R"([{"Names":["/web"],"Created":1700000000,"b":1,"a":true}])"}, true,
       R"([{"Created":1700000000,"Names":["/web"],"a":true,"b":1}])"},
      {"Empty304", {304, ""}, false, "Docker HTTP 304: "},
      {"Json404", {404, " {\"message\":\"No such container: web\"}\n"}, false,
       R"(Docker HTTP 404: {"message":"No such container: web"})"},
      {"Text500", {500, "boom\r\n"}, false, "Docker HTTP 500: boom"},
      {"NotJson", {200, "<html>"}, false, "*"},
      {"AtTheLimit", {200, bigString}, true, bigString},
      {"OverTheLimit", {200, bigString + " "}, true, bigString},
      {"CutAtTheLimit", {200, "[" + std::string(1 << 20, '1') + "]"}, false, "*"},
  };
  for (const auto& row : rows) {
    engine.answer(row.answer);
    Outcome o = outcome(agent->execute("docker.start", R"({"containerId":"web"})"));
    EXPECT_EQ(o.ok, row.ok) << row.name << ": " << o.error;
    if (row.ok) {
      EXPECT_EQ(o.data, row.expect) << row.name;
    } else if (row.expect == "*") {
      // A decoding error, passed on without the engine prefixes.
      EXPECT_FALSE(o.error.empty()) << row.name;
      EXPECT_FALSE(o.error.starts_with("Docker")) << row.name << ": " << o.error;
    } else {
      EXPECT_EQ(o.error, row.expect) << row.name;
    }
  }
  // The agent still serves after every answer, the oversized ones included.
  EXPECT_EQ(agent->get("/healthz", false).status, 200);
}

TEST_F(DockerTools, SwitchOffRefusesActionsBeforeAnythingElse) {
  auto agent = start("");
  // Even empty arguments get the switch's refusal, so the switch is checked before the arguments
  // are decoded.
  for (std::string args : {R"({"containerId":"web"})", ""}) {
    Outcome o = outcome(agent->execute("docker.start", args));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "Docker mutations disabled by administrator");
  }
  EXPECT_TRUE(engine.requests().empty());
  EXPECT_EQ(auditLog(), "");
  // Listing is always allowed, whatever its arguments.
  engine.answer({200, "[]"});
  // Arguments that would be invalid for an action, even a non-object or a path-like id, do not
  // stop docker.list.
  for (std::string args : {"", "[1,2]", R"("x")", R"({"containerId":"../etc"})"}) {
    Outcome o = outcome(agent->execute("docker.list", args));
    EXPECT_TRUE(o.ok) << args << ": " << o.error;
    EXPECT_EQ(o.data, "[]");
  }
}

TEST_F(DockerTools, MissingSocketFailsAfterTheAuditRecord) {
  // The socket path names a file that does not exist, so every connection fails.
  auto agent = start("1", dir / "nothing.sock");
  Outcome list = outcome(agent->execute("docker.list"));
  EXPECT_EQ(list.error, "Docker access failed: Get \"http://docker/containers/json?all=1\": dial unix " +
                            (dir / "nothing.sock") + ": connect: no such file or directory");
  Outcome restart = outcome(agent->execute("docker.restart", R"({"containerId":"web"})"));
  EXPECT_TRUE(restart.error.starts_with("Docker access failed: Post \"http://docker/containers/web/restart?t=10\": "))
      << restart.error;
  std::string log = auditLog();
  // The restart was recorded even though the engine was never reached.
  EXPECT_NE(log.find(R"({"target":"web","time":")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("tool":"docker.restart"})"), std::string::npos) << log;
}

TEST_F(DockerTools, ServesConcurrentCalls) {
  auto agent = start();
  engine.answer({200, R"({"Id":"abc"})"});
  std::vector<std::future<Outcome>> calls;
  // Eight calls run at once on separate threads, and each must reach the engine.
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return outcome(agent->execute("docker.list")); }));
  for (auto& c : calls) EXPECT_EQ(c.get().data, R"({"Id":"abc"})");
  EXPECT_EQ(engine.requests().size(), 8u);
}

TEST_F(DockerTools, SilentEngineTimesOutWithoutBlockingOthers) {
  auto agent = start();
  engine.answer({200, "", true});
  auto began = std::chrono::steady_clock::now();
  auto call = std::async(std::launch::async, [&] { return outcome(agent->execute("docker.list")); });
  // Waits until the hanging request has reached the fake, so the checks below overlap with it.
  ASSERT_TRUE(eventually([&] { return !engine.requests().empty(); }));
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(agent->get("/healthz", false).status, 200);
    EXPECT_TRUE(outcome(agent->execute("system.info")).ok);
    // Health checks and system.info must each finish within 2 seconds while the engine call hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  }
  Outcome o = call.get();
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(o.error.starts_with("Docker access failed: Get \"http://docker/containers/json?all=1\": "))
      << o.error;
  // The hung call fails on the agent's own timeout, which these bounds place between 11 and 15
  // seconds after it began.
  EXPECT_GE(took, 11s);
  EXPECT_LT(took, 15s);
}

}  // namespace
