// Whole files: reading one, replacing one, and the two settings files that
// are replaced through it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/file.h"
#include "relay/relay_manager.h"
#include "support/agent.h"
#include "tools/server.h"

namespace qav {
namespace {

using test::TempDir;

TEST(ReadWholeFile, SizesAroundTheReadBuffer) {
  TempDir d;
  // The lengths sit at and around 8192, plus one case of several multiples with a remainder, so
  // empty, exact and partial final reads are all covered.
  for (std::size_t n : {0, 1, 8191, 8192, 8193, 3 * 8192 + 7}) {
    std::string content(n, '\0');
    // A repeating alphabet makes a dropped, duplicated or misordered block show up as a content
    // mismatch.
    for (std::size_t i = 0; i < n; ++i) content[i] = static_cast<char>('a' + i % 26);
    test::writeFile(d / "f", content);
    auto r = readWholeFile(d / "f");
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(*r, content) << n;
  }
}

TEST(ReadWholeFile, FailuresCarryTextAndCode) {
  TempDir d;
  ::mkdir((d / "dir").c_str(), 0700);
  // For the directory row, open succeeds and the read fails with EISDIR, so the expected message
  // names read rather than open.
  struct Row {
    std::string path;
    std::string message;
    ErrorCode code;
  } rows[] = {
      {d / "none", "open " + d / "none" + ": no such file or directory", ErrorCode::notFound},
      {d / "dir", "read " + d / "dir" + ": is a directory", ErrorCode::invalid},
      {d / "none/x", "open " + d / "none/x" + ": no such file or directory", ErrorCode::notFound},
  };
  for (const auto& r : rows) {
    auto got = readWholeFile(r.path);
    ASSERT_FALSE(got.ok()) << r.path;
    EXPECT_EQ(got.message(), r.message);
    EXPECT_EQ(got.code(), r.code) << r.path;
  }
}

class ReplaceFile : public ::testing::Test {
 protected:
  // A fixed umask of 022 keeps the 0600 checks independent of the environment's mask; TearDown
  // restores the old one.
  void SetUp() override { oldMask = ::umask(022); }
  void TearDown() override { ::umask(oldMask); }
  TempDir d;
  std::string path = d / "settings";
  mode_t oldMask = 0;
};

TEST_F(ReplaceFile, NewAndExistingFilesEndWithTheDataAndMode0600) {
  ASSERT_TRUE(replaceFile(path, "one").ok());
  EXPECT_EQ(test::readFile(path), "one");
  EXPECT_EQ(test::fileMode(path), 0600);
  // A wider stale temporary file must not pass its mode on.
  test::writeFile(path + ".tmp", "stale and longer", 0644);
  test::writeFile(path, "old", 0644);
  // Replacing with empty data shows that nothing of the longer stale temporary content survives
  // into the target.
  ASSERT_TRUE(replaceFile(path, "").ok());
  EXPECT_EQ(test::readFile(path), "");
  EXPECT_EQ(test::fileMode(path), 0600);
  EXPECT_FALSE(test::exists(path + ".tmp"));
}

TEST_F(ReplaceFile, PlantedLinkAsTemporaryIsRefused) {
  test::writeFile(d / "victim", "keep", 0644);
  ASSERT_EQ(::symlink((d / "victim").c_str(), (path + ".tmp").c_str()), 0);
  Status s = replaceFile(path, "data");
  ASSERT_FALSE(s.ok());
  // ELOOP shows that the temporary is opened without following a link, so the victim keeps its
  // content and no target file appears.
  EXPECT_EQ(s.message(), "open " + path + ".tmp: too many levels of symbolic links");
  EXPECT_EQ(test::readFile(d / "victim"), "keep");
  EXPECT_FALSE(test::exists(path));
}

TEST_F(ReplaceFile, FailedRenameRemovesTheTemporaryAndKeepsTheTarget) {
  // A non-empty directory at the target path makes the rename fail with EISDIR after the temporary
  // has been written.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  test::writeFile(path + "/keep", "x");
  Status s = replaceFile(path, "data");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "rename " + path + ".tmp " + path + ": is a directory");
  EXPECT_EQ(s.code(), ErrorCode::invalid);
  EXPECT_FALSE(test::exists(path + ".tmp"));
  EXPECT_EQ(test::readFile(path + "/keep"), "x");
}

TEST_F(ReplaceFile, MissingDirectoryIsNotFound) {
  Status s = replaceFile(d / "none/settings", "data");
  ASSERT_FALSE(s.ok());
  // The error names the .tmp path, because the temporary beside the target is opened first and
  // fails on the missing directory.
  EXPECT_EQ(s.message(), "open " + d / "none/settings.tmp" + ": no such file or directory");
  EXPECT_EQ(s.code(), ErrorCode::notFound);
}

// Both settings files go through replaceFile: a link planted as either's
// temporary file redirects nothing, and the setting stays as it was.
TEST(SettingsFiles, PlantedTemporaryLinkRedirectsNothing) {
  TempDir d;
  Server server;
  server.dockerActionsFile = d / "docker-actions";
  auto relay = RelayManager::load(d / "relay.json", server);
  ASSERT_TRUE(relay.ok());
  struct Row {
    std::string path;
    std::function<Status()> save;
  } rows[] = {
      {server.dockerActionsFile, [&] { return server.setDockerActions(true); }},
      {d / "relay.json", [&] { return (*relay)->updateServer("http://relay.lan:1"); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    test::writeFile(d / "victim", "keep", 0644);
    ASSERT_EQ(::symlink((d / "victim").c_str(), (r.path + ".tmp").c_str()), 0);
    Status s = r.save();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "open " + r.path + ".tmp: too many levels of symbolic links");
    EXPECT_EQ(test::readFile(d / "victim"), "keep");
    EXPECT_FALSE(test::exists(r.path));
  }
  // After both refusals neither setting changed in memory: the switch stays off, and the relay
  // keeps its earlier server URL.
  EXPECT_FALSE(server.dockerActionsEnabled());
  EXPECT_NE((*relay)->snapshot().cfg.serverUrl, "http://relay.lan:1");
}

}  // namespace
}  // namespace qav
