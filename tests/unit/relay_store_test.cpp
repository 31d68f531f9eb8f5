// relay.json: loading, saving through a temporary file, address changes and
// the display form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "relay/relay_manager.h"
#include "support/agent.h"
#include "tools/server.h"

namespace qav {
namespace {

using test::TempDir;

// This is the address used when relay.json is missing or has no serverUrl.
constexpr const char* kDefault = "http://192.168.1.100:58082";

std::unique_ptr<RelayManager> loaded(const std::string& path, Server& server) {
  auto m = RelayManager::load(path, server);
  // Failure is recorded rather than aborting, and nullptr is returned so callers can assert on it.
  if (!m) ADD_FAILURE() << m.message();
  return m ? std::move(*m) : nullptr;
}

TEST(RelayStore, ConfigPathFromTheEnvironment) {
  struct Case {
    const char* configDir;
    const char* tmpDir;
    std::string path;
  } cases[] = {
      {"/etc/qav//", "/var/tmp", "/etc/qav/relay.json"},
      {"", "/var/tmp/", "/var/tmp/relay.json"},
      {nullptr, nullptr, "/tmp/relay.json"},
      {"cfg/./sub", nullptr, "cfg/sub/relay.json"},
  };
  // TMPDIR is saved and restored after the loop, while QAV_CONFIG_DIR is only unset.
  const std::string savedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  for (const auto& c : cases) {
    c.configDir ? setenv("QAV_CONFIG_DIR", c.configDir, 1) : unsetenv("QAV_CONFIG_DIR");
    c.tmpDir ? setenv("TMPDIR", c.tmpDir, 1) : unsetenv("TMPDIR");
    // QAV_CONFIG_DIR is used when it is set and non-empty, then TMPDIR, then /tmp. Duplicate and
    // trailing slashes and . segments are removed, and a relative directory stays relative.
    EXPECT_EQ(relayConfigPath(), c.path);
  }
  unsetenv("QAV_CONFIG_DIR");
  savedTmp.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", savedTmp.c_str(), 1);
}

TEST(RelayStore, LoadTakesTheFileOnTopOfTheDefaults) {
  TempDir dir;
  Server server;
  const std::string path = dir / "relay.json";
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    RelayConfig cfg;
  } cases[] = {
      {"missing file", nullptr, {kDefault, "", ""}},
      {"identity only", R"({"deviceId":"d1","deviceToken":"t1"})", {kDefault, "d1", "t1"}},
      {"address normalised in memory", R"({"serverUrl":"HTTP://relay.lan:1/","deviceId":"d"})",
       {"http://relay.lan:1", "d", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    if (c.file) test::writeFile(path, c.file);
    auto m = loaded(path, server);
    ASSERT_TRUE(m);
    // Fields present in the file override the defaults. The address is normalised in memory by
    // lowercasing the scheme and dropping the trailing slash, while the file keeps its own bytes.
    EXPECT_EQ(m->snapshot().cfg, c.cfg);
    EXPECT_FALSE(m->snapshot().connected);
    // Loading never writes.
    EXPECT_EQ(test::exists(path), c.file != nullptr);
    if (c.file) {
      EXPECT_EQ(test::readFile(path), c.file);
    }
  }
}

TEST(RelayStore, LoadRefusesBadFiles) {
  TempDir dir;
  Server server;
  const std::string path = dir / "relay.json";
  // An empty serverUrl is refused with the length message rather than falling back to the default.
  test::writeFile(path, R"({"serverUrl":""})");
  auto empty = RelayManager::load(path, server);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.message(), "服务器地址长度不合法");

  // Malformed text, a wrong type, two values and an empty file are all refused.
  for (const char* bad : {"{", R"({"serverUrl":5})", "{} {}", ""}) {
    SCOPED_TRACE(bad);
    test::writeFile(path, bad);
    EXPECT_FALSE(RelayManager::load(path, server).ok());
  }

  ::unlink(path.c_str());
  ::mkdir(path.c_str(), 0700);
  auto dirAsFile = RelayManager::load(path, server);
  ASSERT_FALSE(dirAsFile.ok());
  // The read error names the path followed by the system error text.
  EXPECT_EQ(dirAsFile.message(), "read " + path + ": is a directory");
}

TEST(RelayStore, UpdateServerSavesIndentedWithMode0600) {
  TempDir dir;
  Server server;
  const std::string path = dir / "relay.json";
  // A stale temporary file of a wider mode must not leak into relay.json.
  test::writeFile(path + ".tmp", "junk", 0644);
  auto m = loaded(path, server);
  ASSERT_TRUE(m.get());

  // The address is normalised and saved indented with mode 0600 through path.tmp, and no temporary
  // file remains afterwards.
  ASSERT_TRUE(m->updateServer("HTTP://relay.lan:58082/").ok());
  EXPECT_EQ(test::readFile(path), "{\n  \"serverUrl\": \"http://relay.lan:58082\"\n}");
  EXPECT_EQ(test::fileMode(path), 0600);
  EXPECT_FALSE(test::exists(path + ".tmp"));
  EXPECT_EQ(m->snapshot().cfg.serverUrl, "http://relay.lan:58082");

  // The same address again: nothing is saved.
  ::unlink(path.c_str());
  ASSERT_TRUE(m->updateServer("http://relay.lan:58082/").ok());
  // The normalised address equals the current one, so nothing is written and the removed file
  // stays absent.
  EXPECT_FALSE(test::exists(path));

  // A refused address changes nothing.
  auto bad = m->updateServer("ftp://relay.lan:58082");
  // Schemes other than http and https are refused, and the in-memory address is unchanged.
  EXPECT_EQ(bad.message(), "请使用 http(s)://主机:端口，不含路径、参数及登录凭据");
  EXPECT_EQ(m->snapshot().cfg.serverUrl, "http://relay.lan:58082");
}

TEST(RelayStore, UpdateServerKeepsTheIdentity) {
  TempDir dir;
  Server server;
  const std::string path = dir / "relay.json";
  test::writeFile(path, R"({"serverUrl":"http://old.lan:1","deviceId":"d1","deviceToken":"secret"})");
  auto m = loaded(path, server);
  ASSERT_TRUE(m->updateServer("https://new.example.com").ok());
  // The saved file keeps deviceId and deviceToken along with the new address.
  EXPECT_EQ(test::readFile(path),
            "{\n  \"serverUrl\": \"https://new.example.com\",\n  \"deviceId\": \"d1\",\n"
            "  \"deviceToken\": \"secret\"\n}");
  EXPECT_EQ(test::fileMode(path), 0600);
}

TEST(RelayStore, SaveFailuresLeaveEverythingAsItWas) {
  TempDir dir;
  Server server;
  auto noPath = loaded("", server);
  // An empty path still loads the defaults, but any save is refused.
  EXPECT_EQ(noPath->updateServer("http://relay.lan:1").message(), "设备连接配置目录尚未设置");
  EXPECT_EQ(noPath->snapshot().cfg.serverUrl, kDefault);

  // relay.json turned into a directory after loading: the rename fails and
  // the temporary file goes away.
  const std::string path = dir / "relay.json";
  auto m = loaded(path, server);
  ::mkdir(path.c_str(), 0700);
  auto r = m->updateServer("http://relay.lan:1");
  ASSERT_FALSE(r.ok());
  // The message names both the temporary path and the target path.
  EXPECT_EQ(r.message(), "rename " + path + ".tmp " + path + ": is a directory");
  EXPECT_FALSE(test::exists(path + ".tmp"));
  EXPECT_EQ(m->snapshot().cfg.serverUrl, kDefault);
}

TEST(RelayStore, ConfigInfoNeverShowsTheToken) {
  TempDir dir;
  Server server;
  const std::string path = dir / "relay.json";
  auto fresh = loaded(path, server);
  EXPECT_EQ(json::encode(fresh->configInfo()),
            std::string(R"({"deviceId":"","paired":false,"relayConnected":false,"serverUrl":")") +
                kDefault + "\"}");
  test::writeFile(path, R"({"deviceId":"d1","deviceToken":"secret-token"})");
  auto paired = loaded(path, server);
  // paired becomes true once deviceId is present, and the token is left out of the output.
  EXPECT_EQ(json::encode(paired->configInfo()),
            std::string(R"({"deviceId":"d1","paired":true,"relayConnected":false,"serverUrl":")") +
                kDefault + "\"}");
}

}  // namespace
}  // namespace qav
