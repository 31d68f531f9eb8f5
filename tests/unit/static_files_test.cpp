// The UI file service on its own: a path handed to it directly, without the
// HTTP layer's cleaning, still cannot leave the UI directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "gateway/static_files.h"
#include "support/agent.h"

namespace qav::gateway {
namespace {

TEST(StaticFiles, DotDotStaysInside) {
  test::TempDir dir;
  const std::string ui = dir / "ui";
  ::mkdir(ui.c_str(), 0755);
  ::mkdir((ui + "/assets").c_str(), 0755);
  test::writeFile(dir / "secret.txt", "secret");
  test::writeFile(ui + "/secret.txt", "inside");
  for (const char* path : {"/../secret.txt", "/assets/../../secret.txt", "/../../../../secret.txt"}) {
    http::Response res;
    serveStatic(res, ui, "GET", path, {});
    ASSERT_TRUE(res.file) << path;
    char buf[16] = {};
    ssize_t n = ::pread(res.file->fd, buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "inside") << path;
  }
}

}  // namespace
}  // namespace qav::gateway
