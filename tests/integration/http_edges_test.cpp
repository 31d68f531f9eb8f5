// The HTTP edges of both doors against the real binary: hostile framing,
// floods inside chunk lines and trailers, bodies nobody reads, replies that
// must survive a close, and paths holding NUL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "gateway_fixture.h"
#include "support/agent.h"

namespace qav::test {
namespace {

// Sanitizer runtimes keep freed blocks in quarantine and add shadow memory:
// memory figures mean something only with the plain allocator.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif
#else
constexpr bool kPlainAllocator = true;
#endif

const std::string kBearer = "Bearer " + std::string(kToken);
const std::string kInfo = "{\"tool\":\"system.info\"}";

std::string hex(std::size_t n) {
  std::ostringstream s;
  s << std::hex << n;
  return s.str();
}

// A field of /proc/PID/status in KiB, e.g. "VmHWM".
long statusKiB(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

// The agent's own memory: Private_Dirty of /proc/PID/smaps_rollup, in KiB.
long privateDirtyKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Private_Dirty:", 0) == 0) return std::atol(line.c_str() + 14);
  }
  return -1;
}

// Starts a new peak for VmHWM: from here on it reports the largest resident
// size reached.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// One door of the agent: where to connect and the head of a POST that the
// door answers 200 when it reads the body `body()` (and refuses before
// reading anything when `authorized` is false).
struct Door {
  std::string name;
  std::function<std::unique_ptr<RawConn>()> connect;
  std::function<std::string(bool authorized)> postHead;  // without the framing fields
  std::string body;
  std::string healthRequest;  // any request the door answers 200
};

Door localDoor(const Agent& agent) {
  const int port = agent.port();
  return Door{
      "local API",
      [port] { return std::make_unique<RawConn>(port); },
      [](bool authorized) {
        return "POST /v1/execute HTTP/1.1\r\nHost: x\r\nAuthorization: " +
               (authorized ? kBearer : std::string("Bearer wrong")) + "\r\n";
      },
      kInfo,
      "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n",
  };
}

Door gatewayDoor(const Gateway& g) {
  const std::string socket = g.socket;
  return Door{
      "gateway",
      [socket] { return std::make_unique<RawConn>(socket); },
      [](bool authorized) {
        std::string h = "POST " + kPrefix + "/api/settings/docker-actions HTTP/1.1\r\nHost: localhost\r\n";
        if (authorized) {
          h += "X-Trim-Isadmin: true\r\nX-Trim-Userid: admin\r\nX-QAV-Requested-With: fnos-control-ui\r\n";
        }
        return h;
      },
      "{\"enabled\":false}",
      "GET " + kPrefix +
          "/api/status HTTP/1.1\r\nHost: localhost\r\nX-Trim-Isadmin: true\r\n"
          "X-Trim-Userid: admin\r\n\r\n",
  };
}

class HttpEdges : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gateway_ = new Gateway();
    gateway_->env["QAV_DOCKER_ACTIONS_FILE"] = gateway_->dir / "docker-actions";
    gateway_->start();
  }
  static void TearDownTestSuite() {
    delete gateway_;
    gateway_ = nullptr;
  }
  static std::vector<Door> doors() { return {localDoor(*gateway_->agent), gatewayDoor(*gateway_)}; }
  static Gateway* gateway_;
};
Gateway* HttpEdges::gateway_;

// Every framing the parser must refuse gets 400 and the connection ends;
// the framings that are sound are read and the connection goes on.
TEST_F(HttpEdges, HostileFramingsGet400AndClose) {
  struct Case {
    std::string name;
    std::string lead;     // bytes before the request line
    std::string framing;  // framing fields, the empty line and the body bytes
    int status;
    bool closes;
  };
  for (const Door& door : doors()) {
    const std::string& b = door.body;
    const std::string len = hex(b.size());
    // A second request hidden in the body: it must never be answered.
    const std::string smuggled = door.healthRequest;
    const std::vector<Case> cases = {
        {"plain length", "", "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b, 200, false},
        {"chunked with extensions and trailer", "",
         "Transfer-Encoding: chunked\r\n\r\n" + len + ";name=value;q=\"x y\"\r\n" + b +
             "\r\n0;last\r\nX-Trailer: 1\r\n\r\n",
         200, false},
        {"chunked in capitals", "", "Transfer-Encoding: Chunked\r\n\r\n" + len + "\r\n" + b + "\r\n0\r\n\r\n",
         200, false},
        {"one byte per chunk", "",
         [&] {
           std::string s = "Transfer-Encoding: chunked\r\n\r\n";
           for (char c : b) s += "1\r\n" + std::string(1, c) + "\r\n";
           return s + "0\r\n\r\n";
         }(),
         200, false},
        {"leading empty lines", "\r\n\r\n\r\n",
         "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b, 200, false},
        {"identity", "", "Transfer-Encoding: identity\r\n\r\n" + smuggled, 400, true},
        {"gzip", "", "Transfer-Encoding: gzip\r\n\r\n" + smuggled, 400, true},
        {"chunked, identity", "", "Transfer-Encoding: chunked, identity\r\n\r\n" + smuggled, 400, true},
        {"xchunked", "", "Transfer-Encoding: xchunked\r\n\r\n" + smuggled, 400, true},
        {"gzip, chunked", "", "Transfer-Encoding: gzip, chunked\r\n\r\n" + len + "\r\n" + b + "\r\n0\r\n\r\n",
         400, true},
        {"gzip then chunked in two fields", "",
         "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + len + "\r\n" + b + "\r\n0\r\n\r\n",
         400, true},
        {"empty coding list", "", "Transfer-Encoding: \r\n\r\n" + smuggled, 400, true},
        {"chunked beside a length", "",
         "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + len + "\r\n" + b + "\r\n0\r\n\r\n", 400,
         true},
        {"chunk size overflowing 64 bits", "",
         "Transfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\n" + b + "\r\n0\r\n\r\n", 400, true},
        {"chunk lines ending in a bare LF", "",
         "Transfer-Encoding: chunked\r\n\r\n" + len + "\n" + b + "\n0\n\n", 400, true},
        {"chunk data not followed by CRLF", "",
         "Transfer-Encoding: chunked\r\n\r\n" + len + "\r\n" + b + "XX0\r\n\r\n", 400, true},
        {"malformed extension", "",
         "Transfer-Encoding: chunked\r\n\r\n" + len + ";=\r\n" + b + "\r\n0\r\n\r\n", 400, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(door.name + ": " + c.name);
      auto conn = door.connect();
      conn->send(c.lead + door.postHead(true) + c.framing);
      Reply r = conn->readReply();
      EXPECT_EQ(r.status, c.status) << r.body;
      if (c.status == 400) {
        EXPECT_EQ(r.body, "400 Bad Request");
      }
      if (c.closes) {
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_TRUE(conn->closedWithin(5s));
        // Nothing of the body was taken for a request of its own.
        EXPECT_EQ(conn->readUntilClose(100ms), "");
      } else {
        conn->send(door.healthRequest);
        EXPECT_EQ(conn->readReply().status, 200);
      }
    }
  }
}

// Floods inside one chunk line, its extensions, the trailers or the empty
// lines before a head are cut at their small bounds, before any credential
// is looked at, and cost the agent no memory worth the name.
TEST_F(HttpEdges, FramingFloodsAreCutWithBoundedMemory) {
  struct Flood {
    std::string name;
    std::string start;  // sent once, after the head
    std::string unit;   // then repeated until the agent answers
    bool lead;          // the flood comes before the request line
  };
  const std::vector<Flood> floods = {
      {"chunk extension", "Transfer-Encoding: chunked\r\n\r\n1;x=", std::string(65536, 'a'), false},
      {"chunk size digits", "Transfer-Encoding: chunked\r\n\r\n", std::string(65536, '0'), false},
      {"trailer", "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: ", std::string(65536, 'a'), false},
      {"many trailers", "Transfer-Encoding: chunked\r\n\r\n0\r\n",
       [] {
         std::string s;
         while (s.size() < 65536) s += "X-T: aaaaaaaaaaaaaaaa\r\n";
         return s;
       }(),
       false},
      {"extensions within the line limit", "Transfer-Encoding: chunked\r\n\r\n",
       [] {
         std::string s;
         while (s.size() < 65536) s += "1;" + std::string(3000, 'e') + "\r\nX\r\n";
         return s;
       }(),
       false},
      {"empty lines before the head", "", std::string(65536, '\n'), true},
  };
  const pid_t pid = gateway_->agent->pid();
  for (const Door& door : doors()) {
    for (const Flood& f : floods) {
      // Refused callers are answered before their body is looked at; the
      // others have their body read and cut at the framing bound.
      for (bool authorized : {false, true}) {
        if (f.lead && authorized) continue;
        SCOPED_TRACE(door.name + ": " + f.name + (authorized ? ", authorized" : ", refused"));
        std::string unit = f.unit;
        if (f.lead) {
          for (std::size_t i = 0; i < unit.size(); i += 2) unit.replace(i, 2, "\r\n");
        }
        const long before = statusKiB(pid, "VmRSS");
        resetPeak(pid);
        auto conn = door.connect();
        if (!f.lead) conn->send(door.postHead(authorized) + f.start);
        // Send until the reply starts or 64 MiB went out.
        const int fd = conn->fd();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::size_t sent = 0, at = 0;
        bool answered = false;
        while (sent < 64u * 1024 * 1024) {
          pollfd p{fd, POLLIN | POLLOUT, 0};
          ASSERT_GT(::poll(&p, 1, 5000), 0) << "stalled after " << sent;
          if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            answered = true;
            break;
          }
          ssize_t n = ::send(fd, unit.data() + at, unit.size() - at, MSG_NOSIGNAL);
          if (n < 0) {
            answered = true;  // the agent closed; its reply is still to be read
            break;
          }
          sent += static_cast<std::size_t>(n);
          at = (at + static_cast<std::size_t>(n)) % unit.size();
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        ASSERT_TRUE(answered) << "64 MiB accepted";
        EXPECT_LT(sent, 16u * 1024 * 1024);
        Reply r = conn->readReply();
        const int refusal = door.name == "gateway" ? 403 : 401;
        EXPECT_EQ(r.status, f.lead ? 431 : authorized ? 400 : refusal) << r.body;
        EXPECT_TRUE(conn->closedWithin(5s));
        const long peak = statusKiB(pid, "VmHWM");
        if (kPlainAllocator) {
          EXPECT_LT(peak - before, 8 * 1024) << "KiB over the resident size before";
        }
      }
    }
  }
}

// A refusal that leaves the body unread is sent at once, not after the
// body; a small unread body is then read away and the connection goes on,
// a large or unknown one closes it.
TEST_F(HttpEdges, UnreadBodiesDoNotHoldTheReply) {
  for (const Door& door : doors()) {
    SCOPED_TRACE(door.name);
    const int refusal = door.name == "gateway" ? 403 : 401;
    {
      auto conn = door.connect();
      const auto start = std::chrono::steady_clock::now();
      conn->send(door.postHead(false) + "Content-Length: 1000000\r\n\r\n");
      Reply r = conn->readReply(900ms);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
      EXPECT_EQ(r.status, refusal);
      EXPECT_EQ(r.header("Connection"), "close");
      EXPECT_TRUE(conn->closedWithin(5s));
    }
    {
      // Chunked: its size is unknown, so the connection closes.
      auto conn = door.connect();
      conn->send(door.postHead(false) + "Transfer-Encoding: chunked\r\n\r\n10\r\n");
      Reply r = conn->readReply(900ms);
      EXPECT_EQ(r.status, refusal);
      EXPECT_EQ(r.header("Connection"), "close");
      EXPECT_TRUE(conn->closedWithin(5s));
    }
    {
      // Within the drain allowance: answered before the body comes, which
      // is then read away; the next request is served.
      auto conn = door.connect();
      const std::string body(100000, ' ');
      conn->send(door.postHead(false) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
      Reply r = conn->readReply(900ms);
      EXPECT_EQ(r.status, refusal);
      EXPECT_FALSE(r.has("Connection"));
      conn->send(body + door.healthRequest);
      EXPECT_EQ(conn->readReply().status, 200);
    }
  }
}

// A body over the gateway's limit gets its 400 whole: the agent reads away
// what it will not use before closing instead of resetting the connection.
TEST_F(HttpEdges, TooLargeGatewayPostGetsItsReply) {
  Door door = gatewayDoor(*gateway_);
  for (std::size_t size : {3000u, 300000u, 2000000u}) {
    SCOPED_TRACE(size);
    auto conn = door.connect();
    std::string body = door.body;
    body.resize(size, ' ');
    conn->send(door.postHead(true) + "Content-Length: " + std::to_string(size) + "\r\n\r\n" + body);
    Reply r = conn->readReply();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"invalid request body\"}\n");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(conn->closedWithin(5s));
  }
}

// After a burst of large bodies the agent's own memory comes back close to
// where it was, even while another connection stays open.
TEST_F(HttpEdges, MemoryReturnsAfterABurstWhileAConnectionStaysOpen) {
  const Agent& agent = *gateway_->agent;
  RawConn idle(agent.port());
  idle.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(idle.readReply().status, 200);
  const long before = privateDirtyKiB(agent.pid());

  // Arguments of nested arrays of zeros, just under 2 MiB with the request.
  std::string args = "[";
  while (args.size() < 2 * 1024 * 1024 - 200) args += "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],";
  args.back() = ']';
  std::vector<std::thread> burst;
  std::atomic<int> answered{0}, finished{0};
  for (int i = 0; i < 8; ++i) {
    burst.emplace_back([&] {
      if (agent.execute("system.info", args).status == 200) ++answered;
      ++finished;
    });
  }
  // Connections opened during the burst keep memory of their own high in
  // the heap, so that what the burst frees lies below it.
  std::vector<std::unique_ptr<RawConn>> pinned;
  while (finished < 8 && pinned.size() < 20) {
    pinned.push_back(std::make_unique<RawConn>(agent.port()));
    pinned.back()->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(pinned.back()->readReply().status, 200);
  }
  for (auto& t : burst) t.join();
  EXPECT_EQ(answered, 8);

  long now = 0;
  if (kPlainAllocator) {
    EXPECT_TRUE(eventually([&] { return (now = privateDirtyKiB(agent.pid())) - before < 8 * 1024; }, 5s))
        << now - before << " KiB above the figure before the burst";
  }
  idle.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.readReply().status, 200);
}

// A path holding NUL fails at the open with the platform's wording, in every
// file tool and in the gateway's file browser; nothing is written, and the
// audit record of the write attempt stays.
TEST_F(HttpEdges, PathsHoldingNulFailAtTheOpen) {
  const std::string root = gateway_->dir / "root";
  writeFile(root + "/hello.txt", "hello\n");
  ::mkdir((root + "/sub").c_str(), 0755);
  const std::string nul = "\\u0000";
  struct Case {
    std::string tool, args, error;
  };
  const std::vector<Case> cases = {
      {"files.write",
       "{\"path\":\"" + root + "/hello.txt" + nul + ".bak\",\"contentBase64\":\"eA==\",\"overwrite\":true}",
       "openat hello.txt" + nul + ".bak: invalid argument"},
      {"files.write", "{\"path\":\"" + root + "/new.txt" + nul + "\",\"contentBase64\":\"eA==\"}",
       "openat new.txt" + nul + ": invalid argument"},
      {"files.read", "{\"path\":\"" + root + "/hello.txt" + nul + ".bak\"}",
       "openat hello.txt" + nul + ".bak: invalid argument"},
      {"files.list", "{\"path\":\"" + root + "/sub" + nul + "x\"}",
       "openat sub" + nul + "x: invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    Reply r = gateway_->agent->execute(c.tool, c.args);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"" + c.error + "\"}\n");
  }
  EXPECT_EQ(readFile(root + "/hello.txt"), "hello\n");
  EXPECT_FALSE(exists(root + "/new.txt"));
  const std::string audit = readFile(gateway_->dir / "audit.jsonl");
  EXPECT_NE(audit.find("hello.txt" + nul + ".bak"), std::string::npos) << audit;
  EXPECT_NE(audit.find("new.txt" + nul), std::string::npos) << audit;

  Reply r = gateway_->get("/api/files?path=" + root + "/sub%00x");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"openat sub" + nul + "x: invalid argument\"}\n");
}

}  // namespace
}  // namespace qav::test
