// The control UI files: redirects, listings, errors, types, conditional and
// range requests, and paths that try to leave the UI directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "gateway_fixture.h"

namespace qav::test {
namespace {

// Each byte is a readable character, so byte ranges map to visible substrings: bytes 0-9 are
// "0123456789", bytes 32-35 are "wxyz".
const std::string kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes
const std::string kModified = "Sun, 06 Nov 1994 08:49:37 GMT";
// Set as the mtime of digits.txt in SetUpTestSuite, so its Last-Modified header must read exactly
// kModified.
constexpr time_t kModifiedTime = 784111777;

// One gateway and one UI tree are built once and shared by every test in the suite; tests only
// read from it.
class GatewayStatic : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g = new Gateway();
    // The tree is complete before start; secret.txt sits in g->dir, outside the UI directory, as
    // the target the escape test must never reach.
    const std::string& ui = g->ui;
    ::mkdir((ui + "/assets").c_str(), 0755);
    ::mkdir((ui + "/docs").c_str(), 0755);
    ::mkdir((ui + "/docs/sub").c_str(), 0755);
    ::mkdir((ui + "/withindex").c_str(), 0755);
    writeFile(ui + "/assets/app.js", "console.log(1)\n");
    writeFile(ui + "/assets/app.css", "body{}\n");
    writeFile(ui + "/assets/logo.svg", "<svg/>");
    writeFile(ui + "/assets/font.woff2", "wOF2");
    writeFile(ui + "/assets/digits.txt", kDigits);
    // The .bin extension names no type, so the expected image/png can only come from the file's
    // first bytes.
    writeFile(ui + "/assets/picture.bin", std::string("\x89PNG\r\n\x1A\n", 8) + "rest");
    // No extension at all; the expected text/plain comes from the plain-text content.
    writeFile(ui + "/assets/NOTES", "plain words\n");
    writeFile(ui + "/docs/b.txt", "b");
    // The name holds <, &, " and >, so the listing must both percent-encode the href and
    // HTML-escape the text.
    writeFile(ui + "/docs/a<&\">.txt", "a");
    writeFile(ui + "/withindex/index.html", "<p>inner</p>");
    writeFile(g->dir / "secret.txt", "secret");
    ::symlink((ui + "/assets/digits.txt").c_str(), (ui + "/linked.txt").c_str());
    // Access and modification times are both set to kModifiedTime with zero microseconds, so no
    // sub-second part shifts the comparison.
    timeval times[2] = {{kModifiedTime, 0}, {kModifiedTime, 0}};
    ::utimes((ui + "/assets/digits.txt").c_str(), times);
    g->start();
  }
  static void TearDownTestSuite() { delete g; }
  // Admin headers come first and extra ones are appended after them; the path is placed under
  // kPrefix.
  static Reply get(const std::string& path, Headers extra = {}, const std::string& method = "GET") {
    Headers h = kAdmin;
    h.insert(h.end(), extra.begin(), extra.end());
    return g->call(method, kPrefix + path, h);
  }
  static Gateway* g;
};
Gateway* GatewayStatic::g = nullptr;

TEST_F(GatewayStatic, EntryPageAndRedirects) {
  Reply index = get("/");
  EXPECT_EQ(index.status, 200);
  // This body comes from the UI index that the Gateway fixture writes, not from anything written
  // here.
  EXPECT_EQ(index.body, "<!doctype html><title>UI</title>\n");
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.header("Cache-Control"), "no-store");
  EXPECT_EQ(index.header("Content-Security-Policy"), kCSP);
  EXPECT_EQ(get("/withindex/").body, "<p>inner</p>");

  // A request for index.html redirects to its directory, a directory without a slash gains one,
  // and a file with a trailing slash goes back to its name; the query is dropped, as
  // "/docs/sub?x=1" gives "sub/".
  struct Case {
    std::string path, location;
  } cases[] = {
      {"/index.html", "./"},
      {"/withindex/index.html", "./"},
      {"/assets", "assets/"},
      {"/docs/sub?x=1", "sub/"},
      {"/assets/app.js/", "../app.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Reply r = get(c.path);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.header("Location"), c.location);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("X-Frame-Options"), "SAMEORIGIN");
  }
}

// Entries are sorted by name with directories marked by a slash; the double quote is escaped as
// &#34; in the text and as %22 in the href.
TEST_F(GatewayStatic, DirectoryListingIsSortedAndEscaped) {
  Reply r = get("/docs/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a%3C&amp;%22%3E.txt\">a&lt;&amp;&#34;&gt;.txt</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "</pre>\n");
}

TEST_F(GatewayStatic, ErrorsArePlainTextWithoutCacheControl) {
  // Covers a missing file, a file used as a directory, and an encoded NUL; all must get the same
  // plain 404.
  for (const std::string path : {"/missing.js", "/assets/app.js/x", "/nul%00.js"}) {
    SCOPED_TRACE(path);
    Reply r = get(path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    // Error replies carry no caching or date headers but keep every security header.
    EXPECT_FALSE(r.has("Cache-Control"));
    EXPECT_FALSE(r.has("Last-Modified"));
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(r.header("Content-Security-Policy"), kCSP);
  }
}

TEST_F(GatewayStatic, ContentTypes) {
  struct Case {
    std::string path, type;
  } cases[] = {
      {"/assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/app.css", "text/css; charset=utf-8"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/picture.bin", "image/png"},
      {"/assets/NOTES", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Reply r = get(c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  }
}

TEST_F(GatewayStatic, ConditionalRequests) {
  Reply plain = get("/assets/digits.txt");
  EXPECT_EQ(plain.header("Last-Modified"), kModified);
  EXPECT_EQ(plain.body, kDigits);

  // A date equal to Last-Modified gives 304 with no body and no Content-Type; one second earlier
  // gives 200.
  Reply notModified = get("/assets/digits.txt", {{"If-Modified-Since", kModified}});
  EXPECT_EQ(notModified.status, 304);
  EXPECT_EQ(notModified.body, "");
  EXPECT_FALSE(notModified.has("Content-Type"));

  EXPECT_EQ(get("/assets/digits.txt", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}).status, 200);
  // The file is newer than this date, so the precondition fails with 412; equal to Last-Modified,
  // it passes.
  EXPECT_EQ(get("/assets/digits.txt", {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}).status, 412);
  EXPECT_EQ(get("/assets/digits.txt", {{"If-Unmodified-Since", kModified}}).status, 200);
  // "*" matches any existing file, so If-None-Match gives 304; an If-Match tag the file does not
  // carry gives 412.
  EXPECT_EQ(get("/assets/digits.txt", {{"If-None-Match", "*"}}).status, 304);
  EXPECT_EQ(get("/assets/digits.txt", {{"If-Match", "\"v1\""}}).status, 412);
}

TEST_F(GatewayStatic, ByteRanges) {
  Reply first = get("/assets/digits.txt", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, "0123456789");
  EXPECT_EQ(first.header("Content-Range"), "bytes 0-9/36");

  // A suffix of 4 bytes from 36 gives bytes 36-4=32 through 35.
  Reply suffix = get("/assets/digits.txt", {{"Range", "bytes=-4"}});
  EXPECT_EQ(suffix.status, 206);
  EXPECT_EQ(suffix.body, "wxyz");
  EXPECT_EQ(suffix.header("Content-Range"), "bytes 32-35/36");

  Reply open = get("/assets/digits.txt", {{"Range", "bytes=30-"}});
  EXPECT_EQ(open.body, "uvwxyz");

  Reply beyond = get("/assets/digits.txt", {{"Range", "bytes=36-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */36");
  EXPECT_FALSE(beyond.has("Cache-Control"));

  // Several ranges are not split into parts: the whole file comes back with 200 and no
  // Content-Range.
  Reply several = get("/assets/digits.txt", {{"Range", "bytes=0-9,20-29"}});
  EXPECT_EQ(several.status, 200);
  EXPECT_EQ(several.body, kDigits);
  EXPECT_FALSE(several.has("Content-Range"));

  // An If-Range date that differs from Last-Modified voids the range, so the whole file comes
  // back; an equal date keeps it at 206.
  Reply staleIfRange =
      get("/assets/digits.txt", {{"Range", "bytes=0-9"}, {"If-Range", "Mon, 07 Nov 1994 08:49:37 GMT"}});
  EXPECT_EQ(staleIfRange.status, 200);
  EXPECT_EQ(staleIfRange.body, kDigits);
  EXPECT_EQ(get("/assets/digits.txt", {{"Range", "bytes=0-9"}, {"If-Range", kModified}}).status, 206);
}

TEST_F(GatewayStatic, HeadHasTheHeadersOfGetAndNoBody) {
  // HEAD with a range keeps the status, Content-Length and Content-Range a GET would have, and
  // returns no body.
  Reply r = get("/assets/digits.txt", {{"Range", "bytes=0-9"}}, "HEAD");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.header("Content-Length"), "10");
  EXPECT_EQ(r.header("Content-Range"), "bytes 0-9/36");
  EXPECT_EQ(r.body, "");
}

TEST_F(GatewayStatic, SymbolicLinksInsideAreFollowed) {
  EXPECT_EQ(get("/linked.txt").body, kDigits);
}

TEST_F(GatewayStatic, PathsCannotLeaveTheUiDirectory) {
  // Each path hides ".." or a separator behind percent-encoding, including an encoded backslash.
  for (const std::string path :
       {"/..%2Fsecret.txt", "/assets/..%2F..%2Fsecret.txt", "/%2E%2E/secret.txt", "/assets%2F..%2F..%2Fsecret.txt",
        "/..%5Csecret.txt"}) {
    SCOPED_TRACE(path);
    // A raw connection sends the request line exactly as written, with the encoded bytes intact.
    RawConn conn(g->socket);
    conn.send("GET " + kPrefix + path +
              " HTTP/1.1\r\nHost: localhost\r\nX-Trim-Isadmin: true\r\nX-Trim-Userid: a\r\n\r\n");
    Reply r = conn.readReply();
    EXPECT_NE(r.body, "secret");
    // Either the path is refused at once, or it is cleaned into a 307 whose target must itself get
    // 404.
    EXPECT_TRUE(r.status == 307 || r.status == 404) << r.status;
    if (r.status == 307) {
      // The cleaned path lies outside the prefix: the guard refuses it.
      Reply followed = g->call("GET", r.header("Location"));
      EXPECT_EQ(followed.status, 404);
      EXPECT_NE(followed.body, "secret");
    }
  }
}

}  // namespace
}  // namespace qav::test
