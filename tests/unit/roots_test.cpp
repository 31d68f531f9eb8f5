/*
 * Tests two filesystem-root helpers. allowedRoots turns a colon-separated value into a list of
 * absolute directory paths or an error message. scopedRoot maps an absolute path onto a root from
 * such a list and returns an open directory handle and the path relative to it. Each test builds
 * its directories under a fresh TempDir, and in the tables "$" stands for that directory in both
 * inputs and expectations. The test of relative entries changes the process's working directory
 * and restores it before its first assertion.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/agent.h"
#include "tools/roots.h"
#include "tools/server.h"

namespace qav {
namespace {

using test::TempDir;

// The table needs this to spell the expected error for an entry that begins with a blank, because
// such an entry is relative and gets joined with the working directory.
std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf);
}

// Roots are compared in order, including duplicates. An empty error means the case must succeed.
struct RootsCase {
  std::string value;                  // "$" stands for the temporary directory
  std::vector<std::string> roots;     // expected, "$" likewise
  std::string error;                  // expected error ("" for success)
};

TEST(AllowedRoots, Table) {
  TempDir d;
  // The "link" symlink points to "a". Its case expects "$/link" to come back as given, not
  // resolved to "$/a".
  mkdir((d / "a").c_str(), 0755);
  mkdir((d / "b").c_str(), 0755);
  test::writeFile(d / "file", "x");
  symlink((d / "a").c_str(), (d / "link").c_str());
  // Replaces every "$" in s with the temporary directory, so the error texts can name paths under
  // it too.
  auto sub = [&](std::string s) {
    for (std::size_t p; (p = s.find('$')) != std::string::npos;) s.replace(p, 1, d.path());
    return s;
  };
  // Empty entries between colons are dropped, while repeated entries are kept. Slashes, "." and
  // ".." are cleaned before the stat: "$/a/../file/" is reported as "$/file". A value of blanks
  // only gives the "required" message, and a value of colons only gives the "empty allowlist"
  // message. "$/missing:/" shows that the error for the first bad entry is the one reported.
  const std::vector<RootsCase> cases = {
      {"$/a:$/b", {"$/a", "$/b"}, ""},
      {"$/a::$/b:", {"$/a", "$/b"}, ""},
      {"$/a/:$//b/./", {"$/a", "$/b"}, ""},
      {"$/a:$/a", {"$/a", "$/a"}, ""},
      {"$/link", {"$/link"}, ""},
      {"", {}, "QAV_ALLOWED_ROOTS is required; no unrestricted filesystem access"},
      {"   ", {}, "QAV_ALLOWED_ROOTS is required; no unrestricted filesystem access"},
      {" \t\n", {}, "QAV_ALLOWED_ROOTS is required; no unrestricted filesystem access"},
      {":", {}, "empty filesystem allowlist"},
      {"::", {}, "empty filesystem allowlist"},
      {"/", {}, "root filesystem is not an allowed root"},
      {"/srv/..", {}, "root filesystem is not an allowed root"},
      {"$/a:/", {}, "root filesystem is not an allowed root"},
      {"$/file", {}, "not a directory: $/file"},
      {"$/a/../file/", {}, "not a directory: $/file"},
      {"$/missing:/", {}, "stat $/missing: no such file or directory"},
      {"$/a: $/b", {}, "stat " + cwd() + "/ $/b: no such file or directory"},
  };
  for (const RootsCase& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = allowedRoots(sub(c.value));
    if (!c.error.empty()) {
      // ASSERT inside the loop ends the whole test at the first failing case. SCOPED_TRACE names
      // that case's value.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), sub(c.error));
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.message();
    std::vector<std::string> want;
    for (const auto& w : c.roots) want.push_back(sub(w));
    EXPECT_EQ(*r, want);
  }
}

TEST(AllowedRoots, RelativeEntryJoinsWorkingDirectory) {
  TempDir d;
  mkdir((d / "data").c_str(), 0755);
  const std::string before = cwd();
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  // The expectation uses the directory as getcwd reports it after the chdir, rather than d.path().
  const std::string here = cwd();
  auto r = allowedRoots("data/");
  // The working directory is restored before any ASSERT can return early.
  ASSERT_EQ(chdir(before.c_str()), 0);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, std::vector<std::string>{here + "/data"});
}

struct ScopeCase {
  std::string path;
  std::string root;  // "" when an error is expected
  std::string rel;   // or the error
};

// "srv/a" is listed before "srv", so a path under srv/a maps to the nested root. "data" and
// "database" show that matching is by whole components: "/database/f" does not land on "/data".
// "/data/../database" is cleaned first, and a ".." that climbs out of every root is refused.
TEST(ScopedRoot, MapsOntoFirstContainingRoot) {
  TempDir d;
  for (auto n : {"srv", "srv/a", "data", "database"}) mkdir((d / n).c_str(), 0755);
  const std::string p = d.path();
  const std::vector<std::string> roots = {p + "/srv/a", p + "/data", p + "/srv", p + "/database"};
  const std::vector<ScopeCase> cases = {
      {p + "/srv/a", p + "/srv/a", "."},
      {p + "/srv/a/", p + "/srv/a", "."},
      {p + "/srv/a/x/../y", p + "/srv/a", "y"},
      {p + "/srv/a//x/./y", p + "/srv/a", "x/y"},
      {p + "/srv/b/f", p + "/srv", "b/f"},
      {p + "/database/f", p + "/database", "f"},
      {p + "/data/../database", p + "/database", "."},
      {p + "/srv/a/../../etc", "", "path is outside approved directories"},
      {"/etc/passwd", "", "path is outside approved directories"},
      {"/../../etc", "", "path is outside approved directories"},
      {"srv/a/x", "", "absolute path required"},
      {"", "", "absolute path required"},
      {"./x", "", "absolute path required"},
  };
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = scopedRoot(roots, c.path);
    if (c.root.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), c.rel);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->rel, c.rel);
    // Matching the inode of the expected root with the returned handle's inode shows that the
    // handle is opened on that directory, not merely that the relative part is right.
    struct stat want {}, got {};
    ASSERT_EQ(stat(c.root.c_str(), &want), 0);
    ASSERT_EQ(fstat(r->dir.fd(), &got), 0);
    EXPECT_EQ(want.st_ino, got.st_ino) << "handle is not on " << c.root;
  }
}

TEST(ScopedRoot, FirstRootWinsEvenWhenItCannotBeOpened) {
  TempDir d;
  mkdir((d / "a").c_str(), 0755);
  const std::vector<std::string> roots = {d / "gone", d.path()};
  // The later root d.path() also contains the path, but the first containing root is chosen and
  // its open failure is returned without falling back.
  auto r = scopedRoot(roots, d / "gone/f");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "open " + (d / "gone") + ": no such file or directory");
}

}  // namespace
}  // namespace qav
