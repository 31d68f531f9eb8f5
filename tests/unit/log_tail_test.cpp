#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/agent.h"
#include "tools/log_tail.h"
#include "tools/server.h"

namespace qav {
namespace {

using Lines = std::vector<std::string>;
using test::TempDir;

Lines tail(const TempDir& d, const std::string& content, int n = 100) {
  test::writeFile(d / "log", content);
  auto r = readLastLines(d / "log", n);
  EXPECT_TRUE(r.ok()) << r.message();
  return r.ok() ? *r : Lines{"<error>"};
}

TEST(ReadLastLines, LineRules) {
  TempDir d;
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"\n\r\n\r", {}},
      {"one", {"one"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a\r", "b"}},
      {"a\n\n\nb\n\n\n", {"a", "", "", "b"}},
      {"\nx", {"", "x"}},
  };
  for (const auto& [content, want] : cases) EXPECT_EQ(tail(d, content), want) << content;
}

TEST(ReadLastLines, KeepsTheLastN) {
  TempDir d;
  std::string content;
  for (int i = 1; i <= 30; ++i) content += std::to_string(i) + "\n";
  EXPECT_EQ(tail(d, content, 100).size(), 30u);
  EXPECT_EQ(tail(d, content, 2), (Lines{"29", "30"}));
  EXPECT_EQ(tail(d, "\n\nlast\n", 1), Lines{"last"});
  EXPECT_EQ(tail(d, "x\n\n\ny", 2), (Lines{"", "y"}));
}

TEST(ReadLastLines, WindowEdges) {
  TempDir d;
  // Exactly the window: read whole, the first line kept.
  std::string exact = "first\n" + std::string(kLogWindow - 6 - 5, 'm') + "\nend\n";
  ASSERT_EQ(exact.size(), kLogWindow);
  Lines got = tail(d, exact, 3);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(got.front(), "first");
  // One byte more: the window starts at the second byte and up to the first
  // line feed is dropped, even though that happens to be a whole line.
  got = tail(d, "X" + exact, 3);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.back(), "end");
  // A window starting exactly at a line start still loses that line.
  got = tail(d, "0\n" + std::string("ab\n").append(kLogWindow - 3, 'z'), 5);
  EXPECT_EQ(got, Lines{std::string(kLogWindow - 3, 'z')});
  // No line feed inside the window: the whole window is one line.
  got = tail(d, "head\n" + std::string(kLogWindow, 'q'), 5);
  EXPECT_EQ(got, Lines{std::string(kLogWindow, 'q')});
}

TEST(ReadLastLines, Errors) {
  TempDir d;
  mkdir((d / "dir").c_str(), 0755);
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(readLastLines("", 10).message(), "no log path");
  EXPECT_EQ(readLastLines(d / "dir", 10).message(), "not a regular log file");
  EXPECT_EQ(readLastLines(d / "fifo", 10).message(), "not a regular log file");
  auto missing = readLastLines(d / "none", 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "open " + (d / "none") + ": no such file or directory");
  EXPECT_EQ(missing.code(), ErrorCode::notFound);
  EXPECT_NE(readLastLines(d / "dir", 10).code(), ErrorCode::notFound);
}

}  // namespace
}  // namespace qav
