// Start-up against the real binary: configuration refusals, the token rules,
// the log line format and the port.
#include <gtest/gtest.h>

#include <regex>

#include "support/agent.h"

namespace qav::test {
namespace {

// Each case changes baseEnv so startup fails. The agent must exit with status 1, and its whole log
// must be exactly one timestamped line.
TEST(Startup, FatalConfigurationEndsWithOneLineAndStatus1) {
  TempDir dir;
  writeFile(dir / "file", "x");
  struct Case {
    std::string name;
    Env change;
    std::vector<std::string> unset;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"token file missing wins over a valid token",
       {{"QAV_AGENT_TOKEN_FILE", dir / "nope"}},
       {},
       "token file: open " + (dir / "nope") + ": no such file or directory"},
      {"no token", {}, {"QAV_AGENT_TOKEN"}, "QAV agent token must be at least 32 bytes"},
      {"short token", {{"QAV_AGENT_TOKEN", std::string(31, 'a')}}, {}, "QAV agent token must be at least 32 bytes"},
      {"roots unset", {}, {"QAV_ALLOWED_ROOTS"},
       "QAV_ALLOWED_ROOTS is required; no unrestricted filesystem access"},
      {"roots only a colon", {{"QAV_ALLOWED_ROOTS", ":"}}, {}, "empty filesystem allowlist"},
      {"root is /", {{"QAV_ALLOWED_ROOTS", "/srv/.."}}, {}, "root filesystem is not an allowed root"},
      {"root is a file", {{"QAV_ALLOWED_ROOTS", dir / "file"}}, {}, "not a directory: " + (dir / "file")},
      {"port not a number", {{"QAV_AGENT_PORT", "abc"}}, {}, "invalid port"},
  };
  // The log must be a date and time, then the message, then one newline. ".*" cannot cross a
  // newline, so a second line fails the match.
  const std::regex lineForm(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = baseEnv(dir);
    // Variables are unset before the changes are applied.
    for (const auto& u : c.unset) env.erase(u);
    for (const auto& [k, v] : c.change) env[k] = v;
    // The agent is not waited on, since no listening line comes.
    Agent agent(env, false);
    ASSERT_EQ(agent.waitExit(), 1);
    std::smatch m;
    std::string log = agent.log();
    ASSERT_TRUE(std::regex_match(log, m, lineForm)) << log;
    EXPECT_EQ(m[1].str(), c.line);
  }
}

TEST(Startup, AcceptedTokensAreUsedExactly) {
  TempDir dir;
  // A token file is trimmed; a token from the environment is not.
  writeFile(dir / "token", std::string(kToken) + "\n");
  {
    Env env = baseEnv(dir);
    env.erase("QAV_AGENT_TOKEN");
    env["QAV_AGENT_TOKEN_FILE"] = dir / "token";
    Agent agent(env);
    EXPECT_EQ(agent.get("/v1/tools").status, 200);
  }
  {
    Env env = baseEnv(dir);
    // This is 31 'k' plus a space, 32 bytes. The full value gets 200, and without the space it
    // gets 401.
    const std::string token = std::string(31, 'k') + " ";
    env["QAV_AGENT_TOKEN"] = token;
    Agent agent(env);
    Call c{"GET", "/v1/tools", {{"Authorization", "Bearer " + token}}, ""};
    EXPECT_EQ(agent.call(c).status, 200);
    c.headers = {{"Authorization", "Bearer " + std::string(31, 'k')}};
    EXPECT_EQ(agent.call(c).status, 401);
  }
  {
    Env env = baseEnv(dir);
    std::string token;
    for (int i = 0; i < 11; ++i) token += "\xe4\xbd\xa0";  // 33 bytes, 11 characters
    env["QAV_AGENT_TOKEN"] = token;
    Agent agent(env);
    // The header carries the bare token with no "Bearer " prefix, and the test still expects 200.
    Call c{"GET", "/v1/tools", {{"Authorization", token}}, ""};
    EXPECT_EQ(agent.call(c).status, 200);
  }
}

TEST(Startup, ListenerFailureComesAfterTheListeningLine) {
  TempDir dir;
  // These values pass config parsing, unlike "abc", and fail only when listening. The log then
  // holds the listening line plus one error line, two newlines in all.
  for (std::string port : {"70000", "-1"}) {
    Env env = baseEnv(dir);
    env["QAV_AGENT_PORT"] = port;
    Agent agent(env, false);
    EXPECT_EQ(agent.waitExit(), 1);
    std::string log = agent.log();
    EXPECT_NE(log.find("QAV fnOS agent listening on 127.0.0.1:" + port + "\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  }
  // A second instance on a port in use.
  Env env = baseEnv(dir);
  Agent first(env);
  // This second instance uses the same port as the first.
  Agent second(env, false);
  EXPECT_EQ(second.waitExit(), 1);
  EXPECT_NE(second.log().find("listening on 127.0.0.1:" + env["QAV_AGENT_PORT"]), std::string::npos);
  // The first instance keeps serving, and /healthz answers without a token.
  EXPECT_EQ(first.get("/healthz", false).status, 200);
}

TEST(Startup, PortZeroLetsTheSystemChoose) {
  TempDir dir;
  Env env = baseEnv(dir);
  env["QAV_AGENT_PORT"] = "0";
  Agent agent(env, false);
  // The listening line repeats the configured 0, not the port the system picked.
  EXPECT_TRUE(agent.waitForLog("QAV fnOS agent listening on 127.0.0.1:0\n"));
  // A result of -1 means the process had not exited after 300 ms.
  EXPECT_EQ(agent.waitExit(300ms), -1);  // still serving
}

}  // namespace
}  // namespace qav::test
