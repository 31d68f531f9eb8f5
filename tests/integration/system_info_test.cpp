// "system.info" through "/v1/execute" of the real binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "json/json.h"
#include "support/agent.h"

namespace qav::test {
namespace {

// TZ is set to a non-UTC zone, but "time" must still be UTC with a Z suffix. An unknown argument
// is accepted.
TEST(SystemInfoTool, AnswersTheSnapshot) {
  TempDir dir;
  Env env = baseEnv(dir);
  env["TZ"] = "America/New_York";
  Agent agent(env);
  Reply r = agent.execute("system.info", "{\"ignored\":1}");
  ASSERT_EQ(r.status, 200) << r.body;
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  static const std::regex shape(
      R"re(\{"ok":true,"data":\{"hostname":"([^"]*)","os":"linux",)re"
      R"re("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","uptimeSeconds":[0-9.]+\}\}\n)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.body, m, shape)) << r.body;
  // The reported hostname must equal this machine's gethostname.
  EXPECT_EQ(m[1], host);
}

}  // namespace
}  // namespace qav::test
