// Creating the gateway socket: the refusals, and the only thing ever
// replaced, a Unix socket nobody serves.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "gateway_fixture.h"

namespace qav::test {
namespace {

// A Unix socket bound at `path`; listening when `listen`, else left stale.
int bindSocket(const std::string& path, bool listen) {
  // SOCK_CLOEXEC closes the descriptor across exec, so agent processes started later by the test
  // do not inherit a socket bound to the test path.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The address is zero-filled and at most size minus one bytes are copied, so sun_path stays
  // NUL-terminated; a longer path would be cut short.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
  // Without listen the socket file exists but nothing accepts on it, which is the stale state once
  // the descriptor is closed.
  if (listen) {
    EXPECT_EQ(::listen(fd, 8), 0);
  }
  return fd;
}

// Drops one trailing newline first, so "a\nb\n" yields "b", then strips the 20-character
// timestamp; a line of 20 characters or fewer comes back whole.
std::string lastLine(const std::string& log) {
  std::string s = log;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  std::size_t nl = s.rfind('\n');
  s = nl == std::string::npos ? s : s.substr(nl + 1);
  return s.size() > 20 ? s.substr(20) : s;  // after "YYYY/MM/DD HH:MM:SS "
}

TEST(GatewayStart, RefusalsEndStartupInOrder) {
  Gateway g;
  writeFile(g.dir / "plain", "keep me");
  ::mkdir((g.dir / "noui").c_str(), 0755);
  // Held open and listening for the whole test, so the last case finds the socket served.
  int live = bindSocket(g.dir / "live.sock", true);
  // A symbolic link to a served socket must still be refused as non-socket, so the path itself is
  // checked, not its target.
  ASSERT_EQ(::symlink((g.dir / "live.sock").c_str(), (g.dir / "link.sock").c_str()), 0);

  struct Case {
    std::string name;
    Env change;
    std::string line;
  };
  // The first two cases also set a relative socket path; getting the UI error instead proves the
  // UI checks run before the socket checks.
  const std::vector<Case> cases = {
      {"UI checks come first", {{"QAV_UI_DIR", ""}, {"QAV_GATEWAY_SOCKET", "rel.sock"}},
       "QAV_UI_DIR is required for the fnOS gateway"},
      {"UI not built", {{"QAV_UI_DIR", g.dir / "noui"}, {"QAV_GATEWAY_SOCKET", "rel.sock"}},
       "control UI not built: stat " + (g.dir / "noui") + "/index.html: no such file or directory"},
      {"relative socket path", {{"QAV_GATEWAY_SOCKET", "rel.sock"}},
       "gateway socket path must be absolute"},
      {"regular file", {{"QAV_GATEWAY_SOCKET", g.dir / "plain"}},
       "refusing to replace non-socket gateway path"},
      {"directory", {{"QAV_GATEWAY_SOCKET", g.dir / "noui"}},
       "refusing to replace non-socket gateway path"},
      {"symbolic link to a live socket", {{"QAV_GATEWAY_SOCKET", g.dir / "link.sock"}},
       "refusing to replace non-socket gateway path"},
      {"live socket", {{"QAV_GATEWAY_SOCKET", g.dir / "live.sock"}}, "fnOS gateway already running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = g.env;
    for (const auto& [k, v] : c.change) {
      // An empty value removes the variable rather than setting it empty.
      if (v.empty()) {
        env.erase(k);
      } else {
        env[k] = v;
      }
    }
    Agent agent(env, false);
    ASSERT_EQ(agent.waitExit(), 1);
    EXPECT_EQ(lastLine(agent.log()), c.line);
    EXPECT_EQ(agent.log().find("listening"), std::string::npos);
  }
  // After every refusal nothing was replaced: the file keeps its content and both socket paths
  // remain.
  EXPECT_EQ(readFile(g.dir / "plain"), "keep me");
  EXPECT_TRUE(exists(g.dir / "link.sock"));
  EXPECT_TRUE(exists(g.dir / "live.sock"));
  ::close(live);
}

TEST(GatewayStart, StaleSocketIsReplacedWithMode0660) {
  Gateway g;
  ::close(bindSocket(g.socket, false));
  ASSERT_TRUE(exists(g.socket));
  g.start();
  EXPECT_NE(g.agent->log().find("fnOS control UI on Unix socket " + g.socket + "\n"),
            std::string::npos);
  EXPECT_EQ(fileMode(g.socket), 0660);
  EXPECT_EQ(g.get("/").status, 200);

  // A second agent finds the socket served.
  Env env = g.env;
  // A fresh port keeps the second agent from failing on a TCP port clash, so its exit can only
  // come from the served gateway socket.
  env["QAV_AGENT_PORT"] = std::to_string(freePort());
  Agent second(env, false);
  ASSERT_EQ(second.waitExit(), 1);
  EXPECT_EQ(lastLine(second.log()), "fnOS gateway already running");
  EXPECT_EQ(g.get("/").status, 200);
}

}  // namespace
}  // namespace qav::test
