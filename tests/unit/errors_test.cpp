// Error codes beside the text: from errno values, kept or set by wrap, and
// the log line of a swallowed exception.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "core/log.h"
#include "core/syserr.h"
#include "support/agent.h"

namespace qav {
namespace {

// Each row pairs an errno value with its expected text and code. pathError prefixes the operation
// and the path, sysError prefixes only the operation, and both must map the number to the same
// code.
TEST(Errors, OsErrorsCarryTextAndCode) {
  struct Row {
    int err;
    const char* text;
    ErrorCode code;
  } rows[] = {
      {ENOENT, "no such file or directory", ErrorCode::notFound},
      {EACCES, "permission denied", ErrorCode::denied},
      {EEXIST, "file exists", ErrorCode::conflict},
      {ENOTDIR, "not a directory", ErrorCode::invalid},
      {EISDIR, "is a directory", ErrorCode::invalid},
      {ENOSPC, "no space left on device", ErrorCode::unavailable},
      {EBADF, "bad file descriptor", ErrorCode::internal},
  };
  for (const auto& r : rows) {
    Error e = pathError("openat", "sub/f", r.err);
    EXPECT_EQ(e.message, std::string("openat sub/f: ") + r.text);
    EXPECT_EQ(e.code, r.code) << r.text;
    Error s = sysError("uname", r.err);
    EXPECT_EQ(s.message, std::string("uname: ") + r.text);
    EXPECT_EQ(s.code, r.code) << r.text;
  }
}

// wrap prepends its context with ": " and keeps the cause's code unless a third argument overrides
// it. fail without a code yields unspecified, and Result and Status report the code they were
// built from.
TEST(Errors, WrapKeepsTheCauseCodeUnlessItNamesOne) {
  const Error cause = pathError("open", "/a", ENOENT);
  EXPECT_EQ(wrap("token file", cause).message, "token file: open /a: no such file or directory");
  EXPECT_EQ(wrap("token file", cause).code, ErrorCode::notFound);
  EXPECT_EQ(wrap("audit unavailable", cause, ErrorCode::unavailable).code, ErrorCode::unavailable);
  EXPECT_EQ(fail("x").code, ErrorCode::unspecified);
  Result<int> r = fail("gone", ErrorCode::notFound);
  EXPECT_EQ(r.code(), ErrorCode::notFound);
  Status s = fail("refused", ErrorCode::denied);
  EXPECT_EQ(s.code(), ErrorCode::denied);
}

// Runs `f` with standard error going to a file; returns what it wrote.
template <class F>
std::string stderrOf(F f) {
  test::TempDir d;
  const int file = ::open((d / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The original stderr is kept in a duplicate so it can be restored after f runs; otherwise later
  // test output would keep going into the temporary file.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  f();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  return test::readFile(d / "err");
}

TEST(Errors, SwallowedExceptionIsLoggedWithWhereItHappened) {
  const std::string known = stderrOf([] {
    try {
      throw std::runtime_error("boom");
    } catch (...) {
      logCaught("relay task: connection attempt");
    }
  });
  EXPECT_TRUE(known.ends_with(" relay task: connection attempt: boom\n")) << known;
  const std::string unknown = stderrOf([] {
    try {
      throw 42;
    } catch (...) {
      logCaught("somewhere");
    }
  });
  EXPECT_TRUE(unknown.ends_with(" somewhere: unknown exception\n")) << unknown;
  // Exactly one newline shows that logCaught writes a single line and nothing more.
  EXPECT_EQ(std::count(known.begin(), known.end(), '\n'), 1);
}

}  // namespace
}  // namespace qav
