/*
 * Tests ConfinedDir, which opens paths relative to a held directory and refuses any path or
 * symlink that resolves outside it. Each test runs twice, once with forceWalk(false) and once with
 * forceWalk(true), and both runs must return identical results and messages. The fixture builds a
 * root that holds a subdirectory, with a secret beside the root and links that stay inside,
 * escape, chain, loop or dangle. The tests then cover refusals, followed links, error causes,
 * creation, a moved root, /proc magic links and a rename race.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/agent.h"
#include "tools/confined_dir.h"

namespace qav {
namespace {

using test::TempDir;

// Reads until end of file; a read error also ends the loop and leaves no trace.
std::string readAll(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Both resolution strategies must give the same answers.
class ConfinedDirTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // forceWalk is process-wide, so TearDown sets it back to false for later tests.
    ConfinedDir::forceWalk(GetParam());
    mkdir(root.c_str(), 0755);
    mkdir((d / "outside").c_str(), 0755);
    test::writeFile(d / "outside/secret", "outside");
    mkdir((root + "/sub").c_str(), 0755);
    test::writeFile(root + "/sub/f", "inner");
    // Relative link targets resolve from the link's own directory, so "in" means root/sub.
    link("sub", "in");
    link("in", "chain1");
    link("chain1/f", "chain2");
    link(d / "outside", "out_abs");
    link("../outside", "out_rel");
    // The target is relative to sub, so "../.." climbs above the root into its parent.
    link("../../outside", "sub/up");
    link("../sub/f", "sub/ok");
    link("chain_out2", "chain_out");
    // chain_out leaves the root only after two links are followed, through chain_out2.
    link("sub/../../outside/secret", "chain_out2");
    // This link points inside the root but by an absolute path, and it is still refused as an
    // escape.
    link(root + "/sub/f", "abs_in");
    link("loop2", "loop1");
    link("loop1", "loop2");
    // The target does not exist yet; the tests use this link to see how creation treats a dangling
    // link.
    link("sub/new_target", "dangling");
    // The handle is opened after every link exists, and each test reuses it.
    auto dir = ConfinedDir::open(root);
    ASSERT_TRUE(dir.ok()) << dir.message();
    handle.emplace(std::move(*dir));
  }
  void TearDown() override { ConfinedDir::forceWalk(false); }

  void link(const std::string& target, const std::string& name) {
    // An ASSERT in a helper ends only the helper, not SetUp, so later links are still attempted.
    ASSERT_EQ(symlink(target.c_str(), (root + "/" + name).c_str()), 0) << name;
  }

  TempDir d;
  std::string root = d / "root";
  std::optional<ConfinedDir> handle;
};

TEST_P(ConfinedDirTest, EveryEscapeIsRefused) {
  // The list covers plain "..", escapes through each link kind, an absolute path, and "in/..",
  // which climbs from the link's target sub back to the root before climbing out.
  for (const char* rel : {"..", "../outside/secret", "sub/../../outside/secret", "sub/../..",
                          "out_abs/secret", "out_rel/secret", "sub/up/secret", "chain_out",
                          "abs_in", "/etc/passwd", "in/../../outside/secret"}) {
    SCOPED_TRACE(rel);
    auto r = handle->openAt(rel, O_RDONLY);
    ASSERT_FALSE(r.ok());
    // Every escape gets this same message under both strategies.
    EXPECT_EQ(r.message(), "openat " + std::string(rel) + ": path escapes from parent");
  }
}

TEST_P(ConfinedDirTest, LinksStayingInsideAreFollowed) {
  // "in/ok" follows in to sub, then ok to ../sub/f relative to sub.
  for (const char* rel : {"sub/f", "in/f", "chain2", "sub/ok", "sub/../sub/f", "./sub/./f", "in/ok"}) {
    SCOPED_TRACE(rel);
    auto r = handle->openAt(rel, O_RDONLY);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(readAll(r->get()), "inner");
  }
  // "in/.." lands on the root itself, which is allowed.
  for (const char* rel : {".", "sub/..", "in/.."}) {
    auto r = handle->openAt(rel, O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(r.ok()) << rel << ": " << r.message();
  }
}

TEST_P(ConfinedDirTest, OtherErrorsCarryTheCause) {
  struct Case {
    const char* rel;
    int flags;
    const char* cause;
  };
  for (const Case& c : {
           // Each cause is the lowercase system error text, placed after "openat <rel>: ".
           Case{"missing", O_RDONLY, "no such file or directory"},
           Case{"sub/missing/f", O_RDONLY, "no such file or directory"},
           Case{"sub/f", O_WRONLY | O_CREAT | O_EXCL, "file exists"},
           Case{"in/f", O_WRONLY | O_CREAT | O_EXCL, "file exists"},
           Case{"dangling", O_WRONLY | O_CREAT | O_EXCL, "file exists"},
           Case{"sub", O_WRONLY, "is a directory"},
           Case{".", O_WRONLY | O_CREAT, "is a directory"},
           Case{"sub/f/x", O_RDONLY, "not a directory"},
           Case{"sub/f", O_RDONLY | O_DIRECTORY, "not a directory"},
           Case{"loop1", O_RDONLY, "too many levels of symbolic links"},
       }) {
    SCOPED_TRACE(c.rel);
    auto r = handle->openAt(c.rel, c.flags, 0600);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "openat " + std::string(c.rel) + ": " + c.cause);
  }
}

TEST_P(ConfinedDirTest, CreatesThroughInsideLinks) {
  auto viaDir = handle->openAt("in/made", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(viaDir.ok()) << viaDir.message();
  EXPECT_TRUE(test::exists(root + "/sub/made"));
  // Without O_EXCL the dangling link is followed and its missing target is created inside sub.
  auto viaLink = handle->openAt("dangling", O_WRONLY | O_CREAT, 0600);
  ASSERT_TRUE(viaLink.ok()) << viaLink.message();
  EXPECT_TRUE(test::exists(root + "/sub/new_target"));
}

TEST_P(ConfinedDirTest, HandleFollowsTheDirectoryWhenMoved) {
  // The handle refers to the directory itself, so after the rename, and with a new directory at
  // the old name, opens still reach the moved tree.
  ASSERT_EQ(rename(root.c_str(), (d / "moved").c_str()), 0);
  mkdir(root.c_str(), 0755);  // a stranger at the old name
  auto r = handle->openAt("sub/f", O_RDONLY);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(readAll(r->get()), "inner");
}

TEST_P(ConfinedDirTest, MagicLinksAreRefused) {
  auto proc = ConfinedDir::open("/proc/self");
  ASSERT_TRUE(proc.ok()) << proc.message();
  // root, cwd and exe under /proc/self are refused with the same escape message.
  for (const char* rel : {"root/etc/passwd", "cwd/x", "exe"}) {
    SCOPED_TRACE(rel);
    auto r = proc->openAt(rel, O_RDONLY);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "openat " + std::string(rel) + ": path escapes from parent");
  }
}

// A directory keeps trading places with a link to the outside while it is
// being opened through: the outside is never reached.
TEST_P(ConfinedDirTest, SwapRaceNeverLeaks) {
  mkdir((root + "/swap").c_str(), 0755);
  test::writeFile(root + "/swap/secret", "inside");
  link(d / "outside", "other");
  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps the directory and the outward link atomically, over and over, until stop
  // is set.
  std::thread swapper([&] {
    const std::string a = root + "/swap", b = root + "/other";
    while (!stop) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  int inside = 0;
  for (int i = 0; i < 3000; ++i) {
    auto r = handle->openAt("swap/secret", O_RDONLY);
    // Refusals are expected while the link is in place, but any open that succeeds must read the
    // inside file.
    if (!r.ok()) continue;
    ASSERT_EQ(readAll(r->get()), "inside");
    ++inside;
  }
  stop = true;
  swapper.join();
  // The secret outside the root must be untouched.
  EXPECT_EQ(test::readFile(d / "outside/secret"), "outside");
  // The success count is only recorded, since scheduling decides how many opens win the race.
  RecordProperty("inside", inside);
}

INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedDirTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

}  // namespace
}  // namespace qav
