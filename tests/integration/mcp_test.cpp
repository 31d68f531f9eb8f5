/*
 * Drives a running agent over HTTP at /mcp and checks its access rules, JSON-RPC framing and error
 * codes, protocol version negotiation across the 2025 handshake and the stateless 2026 envelope,
 * tool results and audit lines, the tool list as Docker actions are switched, and the body limit.
 * McpHttp starts a fresh agent per test, and its post helper adds the bearer token and JSON
 * content type to every request. The free helpers build request bodies by plain string
 * concatenation and read back the parsed body or its error code. McpClients shares one private
 * Docker Engine and a skip reason across the suite, both set once in SetUpTestSuite. Its runClient
 * runs a node client against two agents, one with Docker actions on and one with them off, then
 * checks the container state and audit files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/agent.h"
#include "support/docker_engine.h"

namespace {

using namespace qav::test;

// Built once from kToken; every authorized call in this file sends it as the Authorization value.
const std::string kBearer = "Bearer " + std::string(kToken);

// The MCP endpoint over raw HTTP: access rules, JSON-RPC framing and errors,
// and a tool call through to a real file operation.
class McpHttp : public testing::Test {
 protected:
  // Declared before agent, so members are destroyed in reverse order and the agent is torn down
  // before its directory goes.
  TempDir dir;
  std::unique_ptr<Agent> agent;

  void SetUp() override { agent = start(""); }

  std::unique_ptr<Agent> start(const std::string& actions) {
    Env env = baseEnv(dir);
    // A socket path inside the temp dir that this fixture never creates, so the agent has no
    // usable Docker Engine here.
    env["QAV_DOCKER_SOCKET"] = dir / "no-docker.sock";
    // An empty string leaves the variable unset, so Docker mutations stay off;
    // ListsTheToolsOfTheSwitchAsItStands restarts with "1".
    if (!actions.empty()) env["QAV_ENABLE_DOCKER_ACTIONS"] = actions;
    return std::make_unique<Agent>(env);
  }

  // The extra headers are taken by value so they can be moved in, and they are appended after the
  // token and content type rather than replacing them.
  Reply post(const std::string& body, std::vector<std::pair<std::string, std::string>> extra = {}) {
    Call c{"POST", "/mcp", {{"Authorization", kBearer}, {"Content-Type", "application/json"}}, body};
    for (auto& h : extra) c.headers.push_back(std::move(h));
    return agent->call(c);
  }
  // Returns "" when no audit file was written, so tests can search it without failing on a missing
  // file.
  std::string auditLog() { return exists(dir / "audit.jsonl") ? readFile(dir / "audit.jsonl") : ""; }
};

// The reply's parsed body; a failed test when it is not JSON.
qav::json::Value json(const Reply& r) {
  auto v = qav::json::parse(r.body);
  // Records a test failure showing the raw body and returns an empty Value, so the caller's checks
  // still run.
  EXPECT_TRUE(v.ok()) << r.body;
  return v.ok() ? *v : qav::json::Value();
}

std::int64_t errorCode(const Reply& r) {
  auto v = json(r);
  // Yields 0 when the body has no "error" object, which is how tables mark a successful result; a
  // body with {"error":{"code":-32601,...}} gives -32601.
  auto* e = v.is_object() ? v.as_object().if_contains("error") : nullptr;
  return e && e->is_object() ? e->at("code").to_number<std::int64_t>() : 0;
}

// The id and params are inserted unquoted: request("7", "resources/list") gives
// {"jsonrpc":"2.0","id":7,"method":"resources/list","params":{}}, while an id of "\"d\"" makes a
// string id.
std::string request(std::string_view id, std::string_view method, std::string_view params = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":")" + std::string(method) +
         R"(","params":)" + std::string(params) + "}";
}

// The arguments go in raw, so non-object values such as "[1]" or "null" can be sent; the id is
// always 1.
std::string callTool(std::string_view name, std::string_view args) {
  return request("1", "tools/call",
                 R"({"name":")" + std::string(name) + R"(","arguments":)" + std::string(args) + "}");
}

TEST_F(McpHttp, GuardsTheDoorLikeTheOtherRoutes) {
  const std::string ping = request("1", "ping");
  const std::string port = std::to_string(agent->port());

  // Without a token the reply is the plain unauthorized body, not a JSON-RPC error.
  Reply noToken = agent->call({"POST", "/mcp", {}, ping});
  EXPECT_EQ(noToken.status, 401);
  EXPECT_EQ(noToken.body, "{\"ok\":false,\"error\":\"unauthorized\"}\n");
  EXPECT_EQ(agent->call({"GET", "/mcp", {}, ""}).status, 401);

  // Refused origins: another host, the wrong port, https on the right port, a host that merely
  // starts with "localhost", "null" and an empty value; each gets 403 with code -32000.
  for (std::string origin : std::vector<std::string>{"http://evil.example", "http://127.0.0.1:1", "https://127.0.0.1:" + port,
                             "http://localhost.evil.example:" + port, "null", ""}) {
    Reply r = post(ping, {{"Origin", origin}});
    EXPECT_EQ(r.status, 403) << origin;
    EXPECT_EQ(errorCode(r), -32000) << origin;
  }
  for (std::string origin : std::vector<std::string>{"http://127.0.0.1:" + port, "http://localhost:" + port}) {
    Reply r = post(ping, {{"Origin", origin}});
    EXPECT_EQ(r.status, 200) << origin << ": " << r.body;
  }

  // Even with a valid token, any method but POST gets 405 naming POST as the only allowed one.
  for (const char* method : {"GET", "DELETE", "PUT"}) {
    Reply r = agent->call({method, "/mcp", {{"Authorization", kBearer}}, ""});
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.header("Allow"), "POST") << method;
  }
  // Nothing else changed: other paths still answer as before.
  EXPECT_EQ(agent->call({"POST", "/mcp/", {{"Authorization", kBearer}}, ping}).status, 404);
  EXPECT_EQ(agent->get("/healthz", false).status, 200);
}

TEST_F(McpHttp, AnswersJsonRpcErrorsWithTheirCodes) {
  struct Row {
    const char* name;
    std::string body;
    int status;
    std::int64_t code;    // 0: a result
    std::string id;       // the id as written in the reply
  };
  // Rows that fail before a valid envelope is read answer 400 with id null; errors about the
  // method or params of a valid envelope answer 200 and echo the request's id.
  std::vector<Row> rows = {
      {"Unparsable", "{\"jsonrpc\":", 400, -32700, "null"},
      {"TrailingText", request("1", "ping") + " x", 400, -32700, "null"},
      {"TwoMessages", request("1", "ping") + request("2", "ping"), 400, -32700, "null"},
      {"Empty", "", 400, -32700, "null"},
      {"Batch", "[" + request("1", "ping") + "]", 400, -32600, "null"},
      {"EmptyBatch", "[]", 400, -32600, "null"},
      {"NotAnObject", "\"ping\"", 400, -32600, "null"},
      {"WrongVersion", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", 400, -32600, "null"},
      {"NoVersion", R"({"id":1,"method":"ping"})", 400, -32600, "null"},
      {"ObjectId", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", 400, -32600, "null"},
      {"NumberMethod", R"({"jsonrpc":"2.0","id":1,"method":7})", 400, -32600, "null"},
      {"NoMethod", R"({"jsonrpc":"2.0","id":1})", 400, -32600, "null"},
      {"UnknownMethod", request("7", "resources/list"), 200, -32601, "7"},
      {"InitializeInStateless",
       request("8", "initialize", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})"),
       200, -32601, "8"},
      {"UnknownTool", callTool("files_delete", "{}"), 200, -32602, "1"},
      {"DottedName", callTool("files.read", "{}"), 200, -32602, "1"},
      {"ArgumentsList", callTool("system_info", "[1]"), 200, -32602, "1"},
      {"ArgumentsNull", callTool("system_info", "null"), 200, -32602, "1"},
      {"ParamsList", request("2", "tools/list", "[]"), 200, -32602, "2"},
      {"Ping", request("3", "ping"), 200, 0, "3"},
      // Member names are matched exactly: "Method" is an unknown member.
      {"MethodInOtherCase", R"({"jsonrpc":"2.0","id":5,"Method":"ping"})", 400, -32600, "null"},
      {"UnknownMembersIgnored", R"({"jsonrpc":"2.0","id":4,"method":"ping","extra":[1,{}]})", 200, 0, "4"},
  };
  // The id check looks for the id followed by a comma in the raw body, so it also requires the id
  // not to be the reply's last member.
  for (const auto& row : rows) {
    Reply r = post(row.body);
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << row.name;
    EXPECT_EQ(errorCode(r), row.code) << row.name << ": " << r.body;
    EXPECT_NE(r.body.find("\"id\":" + row.id + ","), std::string::npos) << row.name << ": " << r.body;
  }
}

TEST_F(McpHttp, AcceptsNotificationsAndResponsesWithoutABody) {
  // Messages without an id are notifications and messages carrying result or error are responses;
  // both get 202 and no body.
  for (std::string body : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                           R"({"jsonrpc":"2.0","method":"notifications/whatever","params":[]})",
                           R"({"jsonrpc":"2.0","id":"s-1","result":{}})",
                           R"({"jsonrpc":"2.0","id":2,"error":{"code":1,"message":"x"}})"}) {
    Reply r = post(body, {{"MCP-Protocol-Version", "2025-11-25"}});
    EXPECT_EQ(r.status, 202) << body;
    EXPECT_EQ(r.body, "") << body;
  }
  // No session is ever issued; one sent along is ignored.
  Reply r = post(request("1", "ping"), {{"Mcp-Session-Id", "abc"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.has("Mcp-Session-Id"));
}

TEST_F(McpHttp, EchoesIdsExactly) {
  // Includes a 23-digit integer and an exponent form that neither an int64 nor a double would
  // reproduce as written.
  for (std::string id : {"0", "-1", "12345678901234567890123", "1.5e3", R"("")", R"("abc")",
                         R"("<é\"\n>")"}) {
    Reply r = post(request(id, "ping"));
    ASSERT_EQ(r.status, 200) << id << ": " << r.body;
    auto v = json(r);
    auto want = qav::json::parse(id);
    ASSERT_TRUE(want.ok());
    // String ids are compared after parsing, since escapes such as \n or é may be written back
    // differently.
    if (want->is_string()) {
      EXPECT_EQ(v.at("id"), *want) << r.body;
    } else {
      // Number literals come back as written, not as a float of them.
      EXPECT_NE(r.body.find("\"id\":" + id + ","), std::string::npos) << r.body;
    }
  }
}

TEST_F(McpHttp, RefusesUnsupportedProtocolVersionHeaders) {
  // Refused: older revisions, a date past the newest, a non-date and an empty value;
  // error.data.requested echoes the header exactly.
  for (std::string version : {"2024-11-05", "2025-03-26", "2026-07-29", "latest", ""}) {
    Reply r = post(request("1", "ping"), {{"MCP-Protocol-Version", version}});
    EXPECT_EQ(r.status, 400) << version;
    auto v = json(r);
    EXPECT_EQ(errorCode(r), -32022) << r.body;
    EXPECT_EQ(v.at("error").at("data").at("requested"), qav::json::Value(version)) << r.body;
  }
  for (std::string version : {"2025-06-18", "2025-11-25"}) {
    EXPECT_EQ(post(request("1", "ping"), {{"MCP-Protocol-Version", version}}).status, 200) << version;
  }
}

TEST_F(McpHttp, SpeaksBothProtocolEras) {
  // The 2025 handshake: the requested version when supported, else the newest.
  for (auto [asked, answered] : std::vector<std::pair<std::string, std::string>>{
           {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"}, {"2024-11-05", "2025-11-25"},
           {"2026-07-28", "2025-11-25"}}) {
    Reply r = post(request("1", "initialize",
                           R"({"protocolVersion":")" + asked +
                               R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}})"));
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = json(r).at("result");
    EXPECT_EQ(v.at("protocolVersion"), qav::json::Value(answered)) << asked;
    EXPECT_EQ(v.at("serverInfo").at("name"), qav::json::Value("qav-fnos-agent"));
    EXPECT_TRUE(v.at("capabilities").as_object().contains("tools"));
  }

  // The stateless revision: the version rides in every request's envelope.
  const std::string meta = R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})";
  // The id is a string here ("d"), and the header matches the envelope's version.
  Reply discover = post(request("\"d\"", "server/discover", meta), {{"MCP-Protocol-Version", "2026-07-28"}});
  ASSERT_EQ(discover.status, 200) << discover.body;
  auto d = json(discover).at("result");
  // Compared as encoded text, so the order of the versions matters too.
  EXPECT_EQ(qav::json::encode(d.at("supportedVersions")), R"(["2025-06-18","2025-11-25","2026-07-28"])");
  EXPECT_EQ(d.at("resultType"), qav::json::Value("complete"));
  EXPECT_TRUE(d.at("capabilities").as_object().contains("tools"));

  Reply list = post(request("2", "tools/list", meta), {{"MCP-Protocol-Version", "2026-07-28"}});
  auto l = json(list).at("result");
  EXPECT_EQ(l.at("resultType"), qav::json::Value("complete"));
  // Only the 2026 revision's results carry ttlMs 0 and cacheScope "private".
  EXPECT_EQ(l.at("ttlMs").to_number<int>(), 0);
  EXPECT_EQ(l.at("cacheScope"), qav::json::Value("private"));
  // The 2025 era's results carry none of that.
  Reply legacy = post(request("3", "tools/list"));
  EXPECT_FALSE(json(legacy).at("result").as_object().contains("resultType")) << legacy.body;

  struct Row {
    const char* name;
    std::string header, params;
    std::int64_t code;
  };
  // A header without an envelope and a non-string envelope version give -32602; a header that
  // disagrees with the envelope gives -32020; an unsupported envelope version gives -32022.
  std::vector<Row> bad = {
      {"HeaderWithoutEnvelope", "2026-07-28", "{}", -32602},
      {"HeaderDisagrees", "2025-11-25", meta, -32020},
      {"EnvelopeNotString", "",
       R"({"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}})", -32602},
      {"EnvelopeUnsupported", "",
       R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2027-01-01"}})", -32022},
  };
  for (const auto& row : bad) {
    std::vector<std::pair<std::string, std::string>> h;
    // An empty header field in a row means no MCP-Protocol-Version header is sent at all.
    if (!row.header.empty()) h.emplace_back("MCP-Protocol-Version", row.header);
    Reply r = post(request("9", "tools/list", row.params), h);
    EXPECT_EQ(r.status, 400) << row.name << ": " << r.body;
    EXPECT_EQ(errorCode(r), row.code) << row.name << ": " << r.body;
  }
}

TEST_F(McpHttp, CallsReachTheToolOperations) {
  const std::string root = dir / "root";
  // "hi <&>" is 6 bytes, hence writtenBytes 6.
  Reply w = post(callTool("files_write", R"({"path":")" + root + R"(/note.txt","content":"hi <&>"})"));
  ASSERT_EQ(w.status, 200) << w.body;
  auto result = json(w).at("result");
  EXPECT_EQ(qav::json::encode(result.at("structuredContent")), R"({"writtenBytes":6})");
  // The text block is the result as the project writes JSON.
  EXPECT_EQ(result.at("content").at(0).at("text"), qav::json::Value(R"({"writtenBytes":6})"));
  EXPECT_EQ(readFile(root + "/note.txt"), "hi <&>");
  std::string audit = auditLog();
  // Tools are called with underscored names but audited under dotted ones.
  EXPECT_NE(audit.find(R"("tool":"files.write")"), std::string::npos) << audit;
  EXPECT_NE(audit.find(root + "/note.txt"), std::string::npos) << audit;

  // Refusals are tool results with the operation's message, not JSON-RPC errors.
  struct Row {
    const char* name;
    std::string tool, args, message;  // message: exact, or its end after "*"
  };
  // Overwrite hits note.txt from the write above; TooBig sends (1 << 20) + 1 = 1048577 bytes;
  // ReadLimit asks for one byte over 1 MiB.
  std::vector<Row> rows = {
      {"Outside", "files_write", R"({"path":"/etc/x","content":"x"})", "path is outside approved directories"},
      {"Relative", "files_read", R"({"path":"x"})", "absolute path required"},
      {"Overwrite", "files_write", R"({"path":")" + root + R"(/note.txt","content":"x"})", "*file exists"},
      {"Both", "files_write", R"({"path":")" + root + R"(/b","content":"x","contentBase64":"eA=="})",
       "content and contentBase64 given together"},
      {"ContentKind", "files_write", R"({"path":")" + root + R"(/b","content":5})", "*of type string"},
      {"BadBase64", "files_write", R"({"path":")" + root + R"(/b","contentBase64":"%%"})",
       "illegal base64 data at input byte 0"},
      {"TooBig", "files_write",
       R"({"path":")" + root + R"(/big","content":")" + std::string((1 << 20) + 1, 'a') + "\"}",
       "file write limited to 1 MiB"},
      {"MissingArgs", "files_list", "{}", "absolute path required"},
      {"DockerOff", "docker_restart", R"({"containerId":"web"})", "Docker mutations disabled by administrator"},
      {"ReadLimit", "files_read", R"({"path":")" + root + R"(/note.txt","maxBytes":1048577})",
       "maximum read is 1 MiB"},
  };
  // Every refusal is still HTTP 200 with isError true and the message as the first content block's
  // text.
  for (const auto& row : rows) {
    Reply r = post(callTool(row.tool, row.args));
    ASSERT_EQ(r.status, 200) << row.name << ": " << r.body;
    auto res = json(r).at("result");
    EXPECT_EQ(res.at("isError"), qav::json::Value(true)) << row.name;
    std::string text(res.at("content").at(0).at("text").as_string());
    // A leading "*" turns the row into a suffix match, for messages whose beginning varies.
    if (row.message.starts_with("*")) {
      EXPECT_TRUE(text.ends_with(row.message.substr(1))) << row.name << ": " << text;
    } else {
      EXPECT_EQ(text, row.message) << row.name;
    }
  }
  // Exactly 1 MiB of text is written; the refused writes left no audit line
  // but the one refused after its record (overwrite).
  Reply big = post(callTool("files_write", R"({"path":")" + root + R"(/big","content":")" +
                                               std::string(1 << 20, 'a') + "\"}"));
  // Exactly 1 << 20 = 1048576 bytes is accepted, one below TooBig's size.
  EXPECT_EQ(json(big).at("result").at("structuredContent").at("writtenBytes").to_number<int>(), 1 << 20);
  audit = auditLog();
  // Three lines: the first write, the refused overwrite and the 1 MiB write; every other refusal
  // from the table left none.
  EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 3) << audit;
  EXPECT_EQ(audit.find("/etc/x"), std::string::npos);

  // files_read: text when the bytes are UTF-8, else a base64 blob resource.
  writeFile(root + "/bin", std::string("\xff\x00\x01", 3));
  auto text = json(post(callTool("files_read", R"({"path":")" + root + R"(/note.txt"})"))).at("result");
  EXPECT_EQ(qav::json::encode(text), R"({"content":[{"text":"hi \u003c\u0026\u003e","type":"text"}],)"
                                      R"("structuredContent":{"size":6}})");
  auto bin = json(post(callTool("files_read", R"({"path":")" + root + R"(/bin"})"))).at("result");
  auto res = bin.at("content").at(0).at("resource");
  EXPECT_EQ(res.at("blob"), qav::json::Value("/wAB"));
  EXPECT_EQ(res.at("uri"), qav::json::Value("file://" + root + "/bin"));
  EXPECT_EQ(bin.at("structuredContent").at("size").to_number<int>(), 3);

  // The listing is wrapped so that structuredContent is an object.
  auto list = json(post(callTool("files_list", R"({"path":")" + root + R"("})"))).at("result");
  // Three entries: note.txt, big and bin.
  EXPECT_EQ(list.at("structuredContent").at("entries").as_array().size(), 3u);
}

TEST_F(McpHttp, ListsTheToolsOfTheSwitchAsItStands) {
  // Takes the agent as a parameter so it can be reused after the restart; this call sends no
  // Content-Type header.
  auto names = [&](Agent& a) {
    Reply r = a.call({"POST", "/mcp", {{"Authorization", kBearer}}, request("1", "tools/list")});
    std::vector<std::string> out;
    auto tools = json(r).at("result").at("tools");
    for (const auto& t : tools.as_array()) {
      out.emplace_back(t.at("name").as_string());
      // Every property is described; read-only tools say so.
      for (const auto& [k, p] : t.at("inputSchema").at("properties").as_object())
        EXPECT_TRUE(p.as_object().contains("description")) << out.back() << "." << k;
      // Only files_write and the docker_ tools other than docker_list count as mutating, and only
      // they must have readOnlyHint false.
      bool mutating = out.back() == "files_write" || (out.back().starts_with("docker_") && out.back() != "docker_list");
      EXPECT_EQ(t.at("annotations").at("readOnlyHint"), qav::json::Value(!mutating)) << out.back();
      EXPECT_TRUE(t.as_object().contains("title"));
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(*agent), (V{"system_info", "files_list", "files_read", "files_write", "docker_list"}));
  // The first agent is ended before a second one starts on the same directory.
  agent.reset();
  agent = start("1");
  EXPECT_EQ(names(*agent), (V{"system_info", "files_list", "files_read", "files_write", "docker_list",
                              "docker_start", "docker_stop", "docker_restart"}));
}

TEST_F(McpHttp, BoundsTheBodyAtTwoMebibytes) {
  std::string ping = request("1", "ping");
  // The ping padded with trailing spaces to exactly 2 * 1024 * 1024 = 2097152 bytes; whitespace
  // after the JSON is accepted, unlike the trailing " x" refused above.
  std::string atLimit = ping + std::string(2 * 1024 * 1024 - ping.size(), ' ');
  EXPECT_EQ(post(atLimit).status, 200);
  // One byte over the limit gives 413 with -32600, and the agent asks to close the connection.
  Reply over = post(atLimit + " ");
  EXPECT_EQ(over.status, 413) << over.body;
  EXPECT_EQ(errorCode(over), -32600);
  EXPECT_EQ(over.header("Connection"), "close");
}

// ---- Real MCP clients from npm ---------------------------------------------

// Each client from tests/mcp drives two agents (Docker actions on and off)
// against a private Docker Engine and a running container.
class McpClients : public testing::Test {
 protected:
  // Shared by every test in the suite; it is created in SetUpTestSuite and deleted in
  // TearDownTestSuite.
  static inline DockerEngine* engine = nullptr;
  // Stays empty while setup succeeds; the first failing step stores its reason, and SetUp then
  // skips each test with it.
  static inline std::string skipReason;
  static constexpr const char* kName = "qav-mcp";

  static void SetUpTestSuite() {
    if (!exists(std::string(QAV_SOURCE_DIR) + "/tests/mcp/node_modules/@modelcontextprotocol")) {
      skipReason = "tests/mcp/node_modules is missing: run scripts/setup-mcp.sh";
      return;
    }
    engine = new DockerEngine();
    if (!engine->ready()) {
      skipReason = "no private Docker Engine: " + engine->failure();
      return;
    }
    // createTestContainer's result becomes the skip reason, so a non-empty one skips the whole
    // suite.
    skipReason = engine->createTestContainer(kName);
  }
  static void TearDownTestSuite() {
    delete engine;
    engine = nullptr;
  }

  TempDir dir;

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
  }

  std::unique_ptr<Agent> start(const std::string& sub, bool actions) {
    Env env = baseEnv(dir);
    env["QAV_DOCKER_SOCKET"] = engine->socket();
    // Each agent gets its own data subdirectory, so the "on" and "off" audit files can be checked
    // apart.
    env["QAV_DATA_DIR"] = dir / sub;
    ::mkdir((dir / sub).c_str(), 0700);
    if (actions) env["QAV_ENABLE_DOCKER_ACTIONS"] = "1";
    return std::make_unique<Agent>(env);
  }

  bool running() {
    // Asks the engine for the container's state; an unparsable reply counts as not running.
    auto v = qav::json::parse(engine->request("GET", std::string("/containers/") + kName + "/json").body);
    return v.ok() && v->at("State").at("Running").as_bool();
  }

  void runClient(const std::string& kind) {
    auto on = start("on", true);
    auto off = start("off", false);
    // A previous client leaves the container stopped (see the check below), so it is started again
    // before each client runs.
    if (!running()) {
      ASSERT_EQ(engine->request("POST", std::string("/containers/") + kName + "/start").status, 204);
    }

    auto url = [](const Agent& a) { return "http://127.0.0.1:" + std::to_string(a.port()) + "/mcp"; };
    // env -i clears the environment except PATH, so the client sees only these variables; timeout
    // bounds the run to 180 seconds and 2>&1 puts the client's errors into the captured output.
    std::string cmd = "cd '" + std::string(QAV_SOURCE_DIR) + "/tests/mcp' && env -i PATH=\"$PATH\"" +
                      " MCP_CLIENT=" + kind + " MCP_URL=" + url(*on) + " MCP_URL_OFF=" + url(*off) +
                      " MCP_TOKEN=" + std::string(kToken) + " MCP_ROOT=" + (dir / "root") +
                      " MCP_CONTAINER=" + kName + " timeout 180 node clients.mjs 2>&1";
    std::string output;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    int status = ::pclose(p);
    // A non-zero exit or a signal fails the test and prints everything the client wrote.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kind << " client failed:\n" << output;
    EXPECT_NE(output.find(kind + ": ok"), std::string::npos) << output;

    // The container really stopped, and each mutation was audited first.
    EXPECT_FALSE(running());
    std::string audit = readFile(dir / "on/audit.jsonl");
    for (const char* tool : {"docker.restart", "docker.stop", "docker.start", "files.write"})
      EXPECT_NE(audit.find(std::string("\"tool\":\"") + tool + "\""), std::string::npos) << audit;
    // The agent with Docker actions off must not have written an audit file at all.
    EXPECT_FALSE(exists(dir / "off/audit.jsonl")) << readFile(dir / "off/audit.jsonl");
  }
};

// Each test runs the same script in a different client mode, given by MCP_CLIENT.
TEST_F(McpClients, SdkV1WithThe2025Handshake) { runClient("sdk"); }
TEST_F(McpClients, ClientV2PinnedTo20260728) { runClient("pin"); }
TEST_F(McpClients, ClientV2InAutoMode) { runClient("auto"); }

}  // namespace
