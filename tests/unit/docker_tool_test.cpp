/*
 * Drives Server::dockerTool against a client whose socket path has no engine behind it, so every
 * call that clears the server's own checks ends in a dial failure. A parameterized table fixes the
 * order of those checks: the administrator switch first, then argument decoding, then the
 * container id, then the action name, with docker.list exempt from both switch and arguments. Two
 * further tests show that an audit record is written before the engine is called, and that a
 * failed audit write stops the action.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "support/agent.h"
#include "tools/docker_client.h"
#include "tools/server.h"

namespace {

using qav::test::exists;
using qav::test::readFile;
using qav::test::TempDir;

// The checks before the engine is reached, in their order. The socket leads
// nowhere, so a call that passes every check ends in "Docker access failed".
class DockerToolChecks : public testing::Test {
 protected:
  TempDir dir;
  qav::Server server;

  void SetUp() override {
    server.auditPath = dir / "audit.jsonl";
    // The socket file is never created, so a request that reaches the engine fails to dial with
    // "no such file or directory" rather than hanging.
    server.docker = qav::newDockerClient(dir / "no-engine.sock");
  }
  // Flattens a result into one string so that table rows compare success and failure alike: a
  // success becomes "ok: " plus its encoded value, and a failure is its message alone.
  std::string run(std::string_view tool, std::string_view args) {
    auto r = server.dockerTool(tool, args);
    return r.ok() ? "ok: " + qav::json::encode(r.value()) : r.message();
  }
};

struct CheckCase {
  const char* name;
  bool switchOn;
  std::string tool;
  std::string args;
  std::string message;  // whole message, or its start when ending in "*"
};

class DockerToolOrder : public DockerToolChecks, public testing::WithParamInterface<CheckCase> {};

TEST_P(DockerToolOrder, FirstFailingCheckDecides) {
  const auto& c = GetParam();
  // The switch is set per row, because the first three rows show that turning it off outranks
  // every later check, even missing or malformed args.
  server.allowDockerActions = c.switchOn;
  std::string got = run(c.tool, c.args);
  // A trailing "*" turns the expectation into a prefix, for messages that end in parser or OS
  // detail; for example, "invalid args: *" matches any decoding error text.
  if (c.message.ends_with('*')) {
    EXPECT_TRUE(got.starts_with(c.message.substr(0, c.message.size() - 1))) << got;
  } else {
    EXPECT_EQ(got, c.message);
  }
  // Refused before the audit step: no record.
  if (!got.starts_with("Docker access failed")) {
    EXPECT_FALSE(exists(server.auditPath));
  }
}

const std::string kOff = "Docker mutations disabled by administrator";
const std::string kBadId = "invalid containerId";

INSTANTIATE_TEST_SUITE_P(
    Table, DockerToolOrder,
    testing::Values(
        CheckCase{"OffWithValidId", false, "docker.start", R"({"containerId":"web"})", kOff},
        CheckCase{"OffWithoutArgs", false, "docker.restart", "", kOff},
        CheckCase{"OffWithUnknownAction", false, "docker.pause", "{", kOff},
        CheckCase{"MissingArgs", true, "docker.stop", "", "missing args"},
        CheckCase{"WrongKind", true, "docker.stop", R"({"containerId":7})", "invalid args: *"},
        CheckCase{"Malformed", true, "docker.stop", R"({"containerId":)", "invalid args: *"},
        CheckCase{"NoId", true, "docker.stop", "{}", kBadId},
        CheckCase{"NullArgs", true, "docker.stop", "null", kBadId},
        CheckCase{"SlashInId", true, "docker.stop", R"({"containerId":"a/b"})", kBadId},
        CheckCase{"IdBeforeAction", true, "docker.pause", R"({"containerId":"a/b"})", kBadId},
        CheckCase{"UnknownAction", true, "docker.pause", R"({"containerId":"web"})", "unsupported Docker action"},
        CheckCase{"ActionCaseMatters", true, "docker.Start", R"({"containerId":"web"})", "unsupported Docker action"},
        CheckCase{"ListIgnoresArgsAndSwitch", false, "docker.list", "not json at all",
                  "Docker access failed: Get \"http://docker/containers/json?all=1\": dial unix *"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DockerToolChecks, AuditRecordPrecedesTheEngineCall) {
  server.allowDockerActions = true;
  for (std::string tool : {"docker.restart", "start"}) {  // a name without "docker." is taken whole
    // The extra action member shows that the tool name, not an args field, picks the action; both
    // calls reach a POST under /containers/web/.
    std::string got = run(tool, R"({"containerId":"web","action":"ignored"})");
    EXPECT_TRUE(got.starts_with("Docker access failed: Post \"http://docker/containers/web/")) << got;
    EXPECT_NE(got.find("no such file or directory"), std::string::npos) << got;
  }
  std::string log = readFile(server.auditPath);
  EXPECT_NE(log.find(R"("target":"web")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("tool":"docker.restart"})"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("tool":"start"})"), std::string::npos) << log;
}

TEST_F(DockerToolChecks, UnwritableAuditStopsTheAction) {
  server.allowDockerActions = true;
  // The parent directory does not exist, so the audit file cannot be created; the expected prefix
  // shows the call stops at the audit step instead of reaching the engine.
  server.auditPath = dir / "missing/audit.jsonl";
  EXPECT_TRUE(run("docker.stop", R"({"containerId":"web"})").starts_with("audit unavailable: "));
}

}  // namespace
