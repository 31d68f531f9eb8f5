// libcurl exchanges against a small HTTP server on a Unix socket: the body
// cap at its edges, the answer's status, failures and handle reuse.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/curl_request.h"
#include "support/agent.h"
#include "support/fake_docker.h"

namespace qav {
namespace {

using test::FakeDocker;
using test::TempDir;

// The body cap given to curlPerform in every test.
constexpr std::size_t kLimit = 100;

class CurlRequest : public ::testing::Test {
 protected:
  // A handle aimed at `socket`, GET /x.
  void aim(CurlHandle& h, const std::string& socket) {
    ASSERT_TRUE(h);
    curl_easy_setopt(h.get(), CURLOPT_UNIX_SOCKET_PATH, socket.c_str());
    curl_easy_setopt(h.get(), CURLOPT_URL, "http://test/x");
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, 10000L);
    // NOSIGNAL stops libcurl from using signals for its timeouts, which matters when tests run
    // threads.
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  }

  TempDir dir;
  FakeDocker server{dir / "http.sock"};
};

TEST_F(CurlRequest, BodyIsCutAtTheLimit) {
  struct Row {
    std::size_t size;
    bool truncated;
  } rows[] = {{0, false}, {kLimit - 1, false}, {kLimit, false}, {kLimit + 1, true}, {65536, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    const std::string body(r.size, 'b');
    server.answer({201, body});
    CurlHandle h;
    aim(h, server.socket());
    CurlExchange ex = curlPerform(h, kLimit);
    EXPECT_FALSE(ex.failed()) << ex.error;
    EXPECT_EQ(ex.status, 201);
    EXPECT_TRUE(ex.answered);
    EXPECT_EQ(ex.truncated, r.truncated);
    EXPECT_EQ(ex.body, body.substr(0, kLimit));
    // A truncated exchange still has status 201 and does not count as failed, but it carries error
    // text; a whole one has none.
    EXPECT_EQ(ex.error.empty(), !r.truncated);
  }
}

TEST_F(CurlRequest, KeptHandleReusesItsConnection) {
  CurlHandle h;
  aim(h, server.socket());
  for (int status : {200, 404}) {
    server.answer({status, "{}"});
    CurlExchange ex = curlPerform(h, kLimit);
    EXPECT_FALSE(ex.failed()) << ex.error;
    EXPECT_EQ(ex.status, status);
    EXPECT_EQ(ex.body, "{}");
  }
  // Both requests travel over a single connection because the same handle is kept.
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(CurlRequest, NoServerIsAFailureWithItsCause) {
  CurlHandle h;
  aim(h, dir / "none.sock");
  CurlExchange ex = curlPerform(h, kLimit);
  EXPECT_TRUE(ex.failed());
  EXPECT_EQ(ex.code, CURLE_COULDNT_CONNECT);
  // The missing socket file shows up as ENOENT in osErrno, alongside CURLE_COULDNT_CONNECT.
  EXPECT_EQ(ex.osErrno, ENOENT);
  EXPECT_FALSE(ex.answered);
  EXPECT_EQ(ex.status, 0);
  EXPECT_FALSE(ex.error.empty());
}

}  // namespace
}  // namespace qav
