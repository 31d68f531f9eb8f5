/*
 * Tests Server::setDockerActions. It writes "1\n" or "0\n" with mode 0600 to a ".tmp" file beside
 * the flag file and renames that file into place. Only after that succeeds does it change what
 * dockerActionsEnabled reports. Each failure leaves the switch as it was, and a failed rename
 * removes the temporary.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/agent.h"
#include "tools/server.h"

namespace {

using qav::test::exists;
using qav::test::fileMode;
using qav::test::readFile;
using qav::test::TempDir;
using qav::test::writeFile;

class DockerSwitch : public testing::Test {
 protected:
  TempDir dir;
  qav::Server server;
  std::string flag = dir / "docker-actions";

  void SetUp() override { server.dockerActionsFile = flag; }
};

TEST_F(DockerSwitch, WritesTheFlagThenFlipsTheSwitch) {
  ::umask(022);
  for (bool on : {true, false, true}) {
    ASSERT_TRUE(server.setDockerActions(on).ok());
    EXPECT_EQ(readFile(flag), on ? "1\n" : "0\n");
    EXPECT_EQ(fileMode(flag), 0600);
    EXPECT_FALSE(exists(flag + ".tmp"));
    EXPECT_EQ(server.dockerActionsEnabled(), on);
  }
}

TEST_F(DockerSwitch, ReplacesAnExistingFileAndStaleTemporary) {
  // The old content is longer than "1\n", so any leftover tail would show in the read.
  writeFile(flag, "garbage that is longer", 0600);
  writeFile(flag + ".tmp", "left over from a crash", 0600);
  ASSERT_TRUE(server.setDockerActions(true).ok());
  EXPECT_EQ(readFile(flag), "1\n");
  EXPECT_FALSE(exists(flag + ".tmp"));
}

TEST_F(DockerSwitch, UnconfiguredFileKeepsTheSwitch) {
  // With no path configured, the call fails and the switch keeps the true value taken from
  // allowDockerActions.
  server.dockerActionsFile.clear();
  server.allowDockerActions = true;
  auto s = server.setDockerActions(false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "runtime Docker settings are not configured");
  EXPECT_TRUE(server.dockerActionsEnabled());
}

TEST_F(DockerSwitch, FailedWriteKeepsTheSwitch) {
  server.dockerActionsFile = dir / "missing/docker-actions";
  auto s = server.setDockerActions(true);
  ASSERT_FALSE(s.ok());
  // The error names the temporary path, because opening it is the step that fails.
  EXPECT_EQ(s.message(), "open " + dir / "missing/docker-actions.tmp" + ": no such file or directory");
  EXPECT_FALSE(server.dockerActionsEnabled());
}

TEST_F(DockerSwitch, FailedRenameRemovesTheTemporaryAndKeepsTheSwitch) {
  // A non-empty directory in the flag file's place cannot be renamed over.
  ASSERT_EQ(::mkdir(flag.c_str(), 0700), 0);
  writeFile(flag + "/keep", "x");
  server.allowDockerActions = true;
  auto s = server.setDockerActions(false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "rename " + flag + ".tmp " + flag + ": is a directory");
  // The temporary is removed after the failed rename, while the directory's own contents stay.
  EXPECT_FALSE(exists(flag + ".tmp"));
  EXPECT_TRUE(exists(flag + "/keep"));
  EXPECT_TRUE(server.dockerActionsEnabled());
}

}  // namespace
