/*
 * Tests the audit log that Server::audit writes: the exact shape of one JSON-lines record and its
 * 0600 mode, the error text when the log cannot be opened, and that records appended from many
 * threads each arrive as a whole line.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "json/json.h"
#include "support/agent.h"
#include "tools/server.h"

namespace qav {
namespace {

using test::TempDir;

// Splits on newlines; text ending in a newline gives no empty last entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Audit, RecordFormat) {
  TempDir d;
  Server s;
  s.auditPath = d / "audit.jsonl";
  ASSERT_TRUE(s.audit("files.write", "/srv/a/<x>&\"y\"").ok());
  const std::string text = test::readFile(s.auditPath);
  // The keys come in the order target, time, tool; the time is UTC to the second with an optional
  // fraction of up to nine digits that never ends in zero, and the record ends in exactly one
  // newline.
  static const std::regex shape(
      R"(\{"target":"/srv/a/\\u003cx\\u003e\\u0026\\"y\\"","time":")"
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z","tool":"files.write"\}\n)");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
  EXPECT_EQ(test::fileMode(s.auditPath), 0600);
}

TEST(Audit, UnavailableNamesTheFile) {
  TempDir d;
  test::writeFile(d / "plain", "");
  Server s;
  // One path's parent does not exist and the other's parent is a regular file, so opening the log
  // fails in both cases.
  for (const std::string& path : {d / "missing/audit.jsonl", d / "plain/audit.jsonl"}) {
    s.auditPath = path;
    auto r = s.audit("files.write", "/x");
    ASSERT_FALSE(r.ok());
    // rfind at position 0 returning 0 checks that the message starts with this prefix; the
    // operating system's cause follows it.
    EXPECT_EQ(r.message().rfind("audit unavailable: open " + path + ": ", 0), 0u) << r.message();
  }
}

TEST(Audit, ConcurrentRecordsStayWhole) {
  TempDir d;
  Server s;
  s.auditPath = d / "audit.jsonl";
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Long targets make a torn write visible.
        ASSERT_TRUE(s.audit("files.write", std::to_string(t) + "-" + std::to_string(i) +
                                               std::string(600, 'p')).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> targets;
  for (const std::string& l : lines(test::readFile(s.auditPath))) {
    auto v = json::parse(l);
    ASSERT_TRUE(v.ok()) << l;
    targets.insert(std::string(v->as_object().at("target").as_string()));
  }
  // 8 × 200 distinct targets, so 1600 are expected.
  EXPECT_EQ(targets.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace qav
