#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "support/agent.h"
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
    unlink(path.c_str());
    if (c.content) test::writeFile(path, c.content);
    auto r = systemInfoFrom(path);
    ASSERT_TRUE(r.ok()) << r.message();
    const json::Object& o = r->as_object();
    EXPECT_EQ(o.size(), c.uptime ? 4u : 3u);
    if (c.uptime) {
      EXPECT_EQ(o.at("uptimeSeconds").as_double(), *c.uptime);
    }
  }
}

TEST(SystemInfo, FixedMembers) {
  setenv("TZ", "Asia/Shanghai", 1);
  auto r = systemInfoFrom("/proc/uptime");
  unsetenv("TZ");
  ASSERT_TRUE(r.ok()) << r.message();
  const json::Object& o = r->as_object();
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(o.at("hostname").as_string(), host);
  EXPECT_EQ(o.at("os").as_string(), "linux");
  EXPECT_TRUE(std::regex_match(std::string(o.at("time").as_string()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_GT(o.at("uptimeSeconds").as_double(), 0);
}

}  // namespace
}  // namespace qav
