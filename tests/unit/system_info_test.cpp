/*
 * Tests systemInfoFrom, which builds a JSON object from an uptime file, and the host-name watch.
 * The uptime cases show that an absent or blank file omits the uptimeSeconds member instead of
 * failing. A first field that is not a finite number yields 0.0. The object also carries hostname,
 * os and a UTC time. The rename test runs in a forked child that reports each failed step by a
 * distinct exit code, and uses 77 to mean the namespace was not allowed.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <regex>

#include "support/agent.h"
#include "tools/host_name.h"
#include "tools/system_info.h"

namespace qav {
namespace {

using test::TempDir;

TEST(SystemInfo, UptimeFileCases) {
  TempDir d;
  struct Case {
    const char* content;  // nullptr: file absent
    std::optional<double> uptime;
  };
  for (const Case& c : {Case{"42.5 80.25\n", 42.5}, Case{nullptr, std::nullopt},
                        Case{"", std::nullopt}, Case{" \t\n", std::nullopt},
                        Case{"  7\n", 7.0}, Case{"abc 1", 0.0}, Case{"nan 1", 0.0},
                        Case{"inf", 0.0}, Case{"1e999", 0.0}}) {
    SCOPED_TRACE(c.content ? c.content : "(absent)");
    const std::string path = d / "uptime";
    // Removes the file before each case so the absent case finds no file. The error when there is
    // no file yet is ignored.
    unlink(path.c_str());
    if (c.content) test::writeFile(path, c.content);
    auto r = systemInfoFrom(path);
    ASSERT_TRUE(r.ok()) << r.message();
    const json::Object& o = r->as_object();
    // Three members without uptime, four with it.
    EXPECT_EQ(o.size(), c.uptime ? 4u : 3u);
    if (c.uptime) {
      EXPECT_EQ(o.at("uptimeSeconds").as_double(), *c.uptime);
    }
  }
}

TEST(SystemInfo, FixedMembers) {
  // A zone other than UTC makes the "Z" pattern below check that the time is written in UTC
  // whatever TZ says.
  setenv("TZ", "Asia/Shanghai", 1);
  auto r = systemInfoFrom("/proc/uptime");
  unsetenv("TZ");
  ASSERT_TRUE(r.ok()) << r.message();
  const json::Object& o = r->as_object();
  char host[256] = {};
  // Passing one byte less than the buffer keeps a terminating zero even if the name is truncated.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(o.at("hostname").as_string(), host);
  EXPECT_EQ(o.at("os").as_string(), "linux");
  EXPECT_TRUE(std::regex_match(std::string(o.at("time").as_string()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_GT(o.at("uptimeSeconds").as_double(), 0);
}

// A rename shows once the kernel's notice has been handled. Runs in a child
// with a private UTS namespace, so that neither the machine's name nor this
// process's watch is touched.
TEST(HostName, FollowsRenamesTheKernelAnnounces) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private UTS namespace needs root";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child ends with _exit so the copied test framework's state and exit handlers do not run
  // twice.
  if (pid == 0) {
    auto check = [](bool ok, int code) {
      if (!ok) ::_exit(code);
    };
    auto rename = [](std::string_view n) { return ::sethostname(n.data(), n.size()) == 0; };
    auto is = [](std::string_view n) {
      Result<std::string> h = hostName();
      return h && *h == n;
    };
    if (::unshare(CLONE_NEWUTS) != 0) ::_exit(77);  // not allowed here: skipped
    check(rename("qav-before"), 11);
    boost::asio::io_context ctx;
    watchHostName(ctx);
    check(is("qav-before"), 12);
    ctx.poll();
    // Polling alone must not change the name.
    check(is("qav-before"), 13);
    for (std::string_view n : {"qav-after-1", "qav-after-2"}) {
      check(rename(n), 14);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!is(n) && std::chrono::steady_clock::now() < until) ctx.run_one_for(std::chrono::milliseconds(100));
      check(is(n), 15);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private UTS namespace allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qav
