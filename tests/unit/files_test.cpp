/*
 * Checks that Server::files rejects calls in a fixed order (missing args, then a relative path,
 * then a path outside the approved roots) before an unknown tool name is reported. It also shows
 * that argument keys match regardless of letter case, and that none of these calls writes an audit
 * record.
 */
#include <gtest/gtest.h>

#include "support/agent.h"
#include "tools/server.h"

namespace qav {
namespace {

// The common start decides before the tool name is looked at.
TEST(FilesDispatch, ChecksRunInOrder) {
  test::TempDir d;
  Server s;
  s.roots = {d.path()};
  s.auditPath = d / "audit.jsonl";
  const std::string inside = "{\"path\":\"" + d.path() + "\"}";
  const std::pair<std::string, std::string> cases[] = {
      {"", "missing args"},
      {"{\"path\":\"rel\"}", "absolute path required"},
      {"{\"path\":\"/elsewhere\"}", "path is outside approved directories"},
      {inside, "unsupported filesystem tool"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(s.files("files.remove", args).message(), error) << args;
  EXPECT_TRUE(s.files("files.list", "{\"PATH\":\"" + d.path() + "\"}").ok());
  EXPECT_FALSE(test::exists(s.auditPath));
}

}  // namespace
}  // namespace qav
