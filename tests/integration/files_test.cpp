// The file tools and their confinement through "/v1/execute" of the real binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "json/json.h"
#include "support/agent.h"
#include "tools/base64.h"

namespace qav::test {
namespace {

namespace fs = std::filesystem;

// Builds the request JSON from any extra fields plus path, which always overrides an extra "path".
std::string args(const std::string& path, json::Object extra = {}) {
  extra["path"] = path;
  return json::encode(json::Value(std::move(extra)));
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override { env = baseEnv(dir); }
  void start() {
    // The old agent is destroyed first, so it is gone before a new one starts with a changed env.
    agent.reset();
    agent = std::make_unique<Agent>(env);
  }

  // The "data" of a successful reply.
  json::Value ok(std::string_view tool, const std::string& a) {
    Reply r = agent->execute(tool, a);
    EXPECT_EQ(r.status, 200) << r.body;
    auto v = json::parse(r.body);
    if (!v.ok() || !v->is_object() || !v->as_object().contains("data")) return nullptr;
    return v->as_object().at("data");
  }
  // The "error" of a refused call.
  std::string err(std::string_view tool, const std::string& a) {
    Reply r = agent->execute(tool, a);
    EXPECT_EQ(r.status, 400) << r.body;
    auto v = json::parse(r.body);
    // A reply without an error field comes back in angle brackets, so a failed expectation shows
    // the raw body.
    if (!v.ok() || !v->is_object() || !v->as_object().contains("error")) return "<" + r.body + ">";
    return std::string(v->as_object().at("error").as_string());
  }
  // "writtenBytes" of a successful write, -1 otherwise.
  double written(const std::string& a) {
    json::Value v = ok("files.write", a);
    // Anything other than an object with exactly one field counts as failure and returns -1.
    if (!v.is_object() || v.as_object().size() != 1) return -1;
    return v.as_object().at("writtenBytes").to_number<double>();
  }
  std::string auditText() { return exists(dir / "audit.jsonl") ? readFile(dir / "audit.jsonl") : ""; }

  TempDir dir;
  std::string root = dir / "root";
  Env env;
  std::unique_ptr<Agent> agent;
};

TEST_F(Files, ListShowsKindsInDirectoryOrder) {
  start();
  mkdir((root + "/empty").c_str(), 0755);
  mkdir((root + "/d").c_str(), 0755);
  writeFile(root + "/d/file", "x");
  mkdir((root + "/d/sub").c_str(), 0755);
  symlink("sub", (root + "/d/link").c_str());
  mkfifo((root + "/d/fifo").c_str(), 0600);
  mknod((root + "/d/null").c_str(), S_IFCHR | 0600, makedev(1, 3));
  mknod((root + "/d/blk").c_str(), S_IFBLK | 0600, makedev(7, 0));
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (root + "/d/sock").c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(s);

  // An empty directory lists as an empty array, not as null.
  EXPECT_EQ(ok("files.list", args(root + "/empty")), json::Array());
  // Entries carry only name, directory and type. The type strings show no permission bits, the
  // link is listed as a link rather than followed to sub, and only the character device gets two
  // letters.
  const std::map<std::string, std::pair<bool, std::string>> want = {
      {"file", {false, "----------"}}, {"sub", {true, "d---------"}},
      {"link", {false, "L---------"}}, {"fifo", {false, "p---------"}},
      {"null", {false, "Dc---------"}}, {"blk", {false, "D---------"}},
      {"sock", {false, "S---------"}},
  };
  json::Value got = ok("files.list", args(root + "/d"));
  ASSERT_TRUE(got.is_array());
  std::vector<std::string> order, dirOrder;
  for (const auto& e : got.as_array()) {
    const auto& o = e.as_object();
    ASSERT_EQ(o.size(), 3u);
    std::string name(o.at("name").as_string());
    order.push_back(name);
    ASSERT_TRUE(want.count(name)) << name;
    EXPECT_EQ(o.at("directory").as_bool(), want.at(name).first) << name;
    EXPECT_EQ(o.at("type").as_string(), want.at(name).second) << name;
  }
  for (const auto& e : fs::directory_iterator(root + "/d")) dirOrder.push_back(e.path().filename());
  // The listing keeps the directory's own order; the agent does not sort.
  EXPECT_EQ(order, dirOrder);

  // Errors name the path relative to the root, here d/file rather than the full path.
  EXPECT_EQ(err("files.list", args(root + "/d/file")), "openat d/file: not a directory");
  EXPECT_EQ(err("files.list", args(root + "/d/fifo")), "openat d/fifo: not a directory");
  EXPECT_EQ(err("files.list", args(root + "/nope")), "openat nope: no such file or directory");
}

TEST_F(Files, ListStopsAt500) {
  start();
  mkdir((root + "/many").c_str(), 0755);
  // One entry more than the limit shows that the listing is cut at 500.
  for (int i = 0; i < 501; ++i) writeFile(root + "/many/f" + std::to_string(i), "");
  EXPECT_EQ(ok("files.list", args(root + "/many")).as_array().size(), 500u);
}

TEST_F(Files, ReadLimits) {
  start();
  const std::string big(256 * 1024, 'b');
  writeFile(root + "/256k", big);
  writeFile(root + "/256k+1", big + "b");
  writeFile(root + "/1m", std::string(1024 * 1024, 'm'));
  writeFile(root + "/ten", "0123456789");
  writeFile(root + "/empty", "");
  struct Case {
    std::string file;
    json::Object extra;
    std::string error;  // "" for success
  };
  // Without maxBytes, or with 0 or a negative value, the limit is 256 KiB (262144 bytes), so 256k
  // passes and 256k+1 fails with its size. maxBytes up to 1 MiB is allowed. Above that the call
  // fails before the file is opened, as the missing file shows.
  const std::vector<Case> cases = {
      {"256k", {}, ""},
      {"256k", {{"maxBytes", 0}}, ""},
      {"256k", {{"maxBytes", -5}}, ""},
      {"256k+1", {}, "file exceeds maxBytes: 262145"},
      {"256k+1", {{"maxBytes", -1}}, "file exceeds maxBytes: 262145"},
      {"1m", {{"maxBytes", 1048576}}, ""},
      {"1m", {{"maxBytes", 1048577}}, "maximum read is 1 MiB"},
      {"missing", {{"maxBytes", 1048577}}, "maximum read is 1 MiB"},
      {"ten", {{"maxBytes", 10}}, ""},
      {"ten", {{"maxBytes", 9}}, "file exceeds maxBytes: 10"},
      {"empty", {}, ""},
      {".", {}, "regular files only"},
      {"missing", {}, "openat missing: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + json::encode(json::Value(c.extra)));
    const std::string a = args(root + "/" + c.file, c.extra);
    if (!c.error.empty()) {
      EXPECT_EQ(err("files.read", a), c.error);
      continue;
    }
    const std::string content = readFile(root + "/" + c.file);
    // A successful read gives contentBase64 followed by size.
    EXPECT_EQ(json::encode(ok("files.read", a)), "{\"contentBase64\":\"" + base64Encode(content) +
                                                    "\",\"size\":" + std::to_string(content.size()) + "}");
  }
}

TEST_F(Files, WriteCreatesReplacesAndRefuses) {
  start();
  auto b64 = [](std::string s) { return json::Value(base64Encode(s)); };
  EXPECT_EQ(written(args(root + "/new", {{"contentBase64", b64("hello")}})), 5);
  EXPECT_EQ(readFile(root + "/new"), "hello");
  // A file the write creates gets mode 0600.
  EXPECT_EQ(fileMode(root + "/new"), 0600);

  // Without overwrite an existing name is refused after its record was written.
  const std::size_t before = auditText().size();
  EXPECT_EQ(err("files.write", args(root + "/new", {{"contentBase64", b64("x")}})),
            "openat new: file exists");
  EXPECT_GT(auditText().size(), before);
  EXPECT_EQ(readFile(root + "/new"), "hello");

  chmod((root + "/new").c_str(), 0640);
  // Overwriting truncates in place, so the 0640 set above survives. The base64 text may end with a
  // line feed.
  EXPECT_EQ(written(args(root + "/new", {{"contentBase64", "aGk=\n"}, {"overwrite", true}})), 2);
  EXPECT_EQ(readFile(root + "/new"), "hi");
  EXPECT_EQ(fileMode(root + "/new"), 0640);

  // A write with no content creates an empty file of 0 bytes.
  EXPECT_EQ(written(args(root + "/blank")), 0);
  EXPECT_EQ(readFile(root + "/blank"), "");
  // Line breaks, CR LF included, are skipped inside the base64 text. The four groups decode to 3 +
  // 3 + 3 + 2 = 11 bytes.
  EXPECT_EQ(written(args(root + "/lines", {{"contentBase64", "aGVs\r\nbG8g\nd29y\nbGQ=\n"}})), 11);
  EXPECT_EQ(readFile(root + "/lines"), "hello world");

  EXPECT_EQ(err("files.write", args(root + "/nodir/f")), "openat nodir/f: no such file or directory");
  // A missing parent directory is not created.
  EXPECT_FALSE(exists(root + "/nodir"));

  // The last lines of the log name each attempt with the caller's own path text.
  auto lines = auditText();
  EXPECT_NE(lines.find("\"target\":\"" + root + "/nodir/f\""), std::string::npos);
  // Six records: the first write, the refused one, the overwrite, blank, lines and nodir/f. Each
  // was recorded before its open, whether the open failed or not.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 6);
}

TEST_F(Files, WritesRefusedBeforeTheRecordLeaveNoTrace) {
  start();
  const std::string mib(1024 * 1024, 'w');
  struct Case {
    std::string path;
    json::Object extra;
    std::string error;
  };
  // Each case fails before the audit record. The cases are: the root named directly; root/sub/..,
  // which cleans lexically to the root even though sub does not exist; content over 1 MiB; base64
  // with a bad byte; a path leaving the roots; and a relative path.
  const std::vector<Case> cases = {
      {root, {{"overwrite", true}}, "cannot overwrite approved root"},
      {root + "/sub/..", {}, "cannot overwrite approved root"},
      {root + "/big", {{"contentBase64", base64Encode(mib + "w")}}, "file write limited to 1 MiB"},
      {root + "/bad", {{"contentBase64", "aGk*"}}, "illegal base64 data at input byte 3"},
      {root + "/../x", {}, "path is outside approved directories"},
      {"x", {}, "absolute path required"},
  };
  for (const Case& c : cases) EXPECT_EQ(err("files.write", args(c.path, c.extra)), c.error) << c.path;
  // Missing or mistyped arguments are refused too.
  EXPECT_EQ(err("files.write", ""), "missing args");
  EXPECT_EQ(err("files.write", "{\"path\":1}").rfind("invalid args: ", 0), 0u);
  EXPECT_EQ(auditText(), "");
  EXPECT_FALSE(exists(root + "/big") || exists(root + "/bad") || exists(dir / "x"));

  // Exactly 1 MiB is the largest write allowed.
  EXPECT_EQ(written(args(root + "/big", {{"contentBase64", base64Encode(mib)}})), 1048576);
}

TEST_F(Files, AuditUnavailableRefusesTheWrite) {
  writeFile(dir / "plain", "");
  writeFile(root + "/keep", "old");
  // The data directory is first missing and then a plain file; either way the audit log cannot be
  // opened.
  for (const std::string& data : {dir / "missing", dir / "plain"}) {
    SCOPED_TRACE(data);
    env["QAV_DATA_DIR"] = data;
    start();
    const std::string cause = exists(data) ? "not a directory" : "no such file or directory";
    for (const char* name : {"fresh", "keep"}) {
      EXPECT_EQ(err("files.write", args(root + "/" + std::string(name), {{"contentBase64", "bmV3"}, {"overwrite", true}})),
                "audit unavailable: open " + data + "/audit.jsonl: " + cause);
    }
    // The refusal comes before the open: no file is created, and keep is not truncated even though
    // overwrite is set.
    EXPECT_FALSE(exists(root + "/fresh"));
    EXPECT_EQ(readFile(root + "/keep"), "old");
  }
}

TEST_F(Files, NamedPipesNeverHang) {
  start();
  mkfifo((root + "/fifo").c_str(), 0600);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(err("files.read", args(root + "/fifo")), "regular files only");
  // With overwrite, the non-blocking open of a pipe with no reader fails at once. Without
  // overwrite, O_EXCL fails on the existing name first.
  EXPECT_EQ(err("files.write", args(root + "/fifo", {{"contentBase64", "eA=="}, {"overwrite", true}})),
            "openat fifo: no such device or address");
  EXPECT_EQ(err("files.write", args(root + "/fifo")), "openat fifo: file exists");
  // Any of the three calls blocking on the pipe would exceed this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

class Escapes : public Files {
 protected:
  // Layout: outside holds secret. out_abs and out_rel lead to outside through absolute and
  // relative targets, sub/up climbs two levels to the secret, in points back inside to sub, and
  // rootlink links to root itself.
  void SetUp() override {
    Files::SetUp();
    mkdir((dir / "outside").c_str(), 0755);
    writeFile(dir / "outside/secret", "outside");
    mkdir((root + "/sub").c_str(), 0755);
    writeFile(root + "/sub/f", "inner");
    symlink((dir / "outside").c_str(), (root + "/out_abs").c_str());
    symlink("../outside", (root + "/out_rel").c_str());
    symlink("../../outside/secret", (root + "/sub/up").c_str());
    symlink("sub", (root + "/in").c_str());
    symlink((dir / "root").c_str(), (dir / "rootlink").c_str());
  }
};

TEST_F(Escapes, EveryToolRefusesEveryWayOut) {
  env["QAV_ALLOWED_ROOTS"] = dir / "rootlink";  // a root reached through a link
  start();
  const std::string r = dir / "rootlink";
  struct Case {
    std::string path;
    std::string error;
  };
  // The first four cases are refused lexically: the ..-escapes; the real root by name, since the
  // root is kept under its link name; and rootlinked, which only shares a prefix with rootlink.
  // The rest pass the lexical check and fail when the confined handle meets a link leading out,
  // even one reached through the inside link in.
  const std::vector<Case> cases = {
      {r + "/../outside/secret", "path is outside approved directories"},
      {r + "/sub/../../outside", "path is outside approved directories"},
      {root + "/sub/f", "path is outside approved directories"},  // the link's target by name
      {dir / "rootlinked/f", "path is outside approved directories"},
      {r + "/out_abs/secret", "openat out_abs/secret: path escapes from parent"},
      {r + "/out_abs", "openat out_abs: path escapes from parent"},
      {r + "/out_rel/secret", "openat out_rel/secret: path escapes from parent"},
      {r + "/sub/up", "openat sub/up: path escapes from parent"},
      {r + "/in/up", "openat in/up: path escapes from parent"},
  };
  for (const Case& c : cases) {
    for (const char* tool : {"files.list", "files.read", "files.write"}) {
      SCOPED_TRACE(std::string(tool) + " " + c.path);
      // Every tool gets the write arguments too, so files.write has content and overwrite set and
      // still fails the same way.
      EXPECT_EQ(err(tool, args(c.path, {{"contentBase64", "eA=="}, {"overwrite", true}})), c.error);
    }
  }
  EXPECT_EQ(readFile(dir / "outside/secret"), "outside");
  // outside still holds only secret, so nothing was written there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);
  // Inside links work through the linked root.
  EXPECT_EQ(ok("files.read", args(r + "/in/f")).as_object().at("contentBase64").as_string(),
            base64Encode("inner"));
}

// A directory keeps trading places with a link to the outside while all three
// tools go through it: the outside is never read, listed or written.
TEST_F(Escapes, SwapRaceNeverLeaks) {
  start();
  mkdir((root + "/swap").c_str(), 0755);
  writeFile(root + "/swap/secret", "inside");
  writeFile(root + "/swap/mine", "");
  symlink((dir / "outside").c_str(), (root + "/other").c_str());
  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps the two names atomically, so at any moment root/swap is either the real
  // directory or the link to outside.
  std::thread swapper([&] {
    const std::string a = root + "/swap", b = root + "/other";
    while (!stop) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  for (int i = 0; i < 300; ++i) {
    Reply rd = agent->execute("files.read", args(root + "/swap/secret"));
    // Outside content must never appear, whichever name the read met.
    ASSERT_EQ(rd.body.find(base64Encode("outside")), std::string::npos);
    Reply ls = agent->execute("files.list", args(root + "/swap"));
    if (ls.status == 200) {
      // A successful listing must be of the real directory, which alone holds mine.
      ASSERT_NE(ls.body.find("\"mine\""), std::string::npos);
    }
    Reply wr = agent->execute("files.write", args(root + "/swap/w" + std::to_string(i)));
    // A write either lands inside or is refused by the confined handle; no other error is allowed.
    ASSERT_TRUE(wr.status == 200 || wr.body.find("path escapes from parent") != std::string::npos) << wr.body;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(readFile(dir / "outside/secret"), "outside");
  // After the race, outside still holds only its unchanged secret.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qav::test
