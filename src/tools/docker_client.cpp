#include "tools/docker_client.h"

#include <curl/curl.h>

#include <cctype>
#include <string>

#include "core/syserr.h"
#include "core/text.h"
#include "tools/server.h"

namespace qav {

namespace {

// Idle handles kept for reuse; callers beyond this get a handle of their own
// that is closed after its exchange.
constexpr std::size_t kMaxIdleHandles = 4;

// On first use, not at start-up: initialising libcurl and OpenSSL touches
// megabytes of library pages that an agent without Docker calls never needs.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one exchange collects from libcurl's callbacks.
struct Exchange {
  std::string body;
  bool truncated = false;
  bool headersDone = false;
};

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  auto* ex = static_cast<Exchange*>(userdata);
  std::size_t len = size * count;
  std::size_t room = kDockerMaxBody - ex->body.size();
  if (len > room) {
    // Keep what fits and stop the transfer: the rest is never read.
    ex->body.append(data, room);
    ex->truncated = true;
    return 0;
  }
  ex->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* ex = static_cast<Exchange*>(userdata);
  std::size_t len = size * count;
  std::string_view line(data, len);
  if (line == "\r\n" || line == "\n") ex->headersDone = true;
  return len;
}

// "POST" -> "Post", the way the cause names the method.
std::string methodWord(std::string_view method) {
  std::string w(method);
  for (std::size_t i = 1; i < w.size(); ++i) w[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(w[i])));
  return w;
}

}  // namespace

struct DockerClient::Handle {
  CURL* easy = nullptr;
  char err[CURL_ERROR_SIZE] = {};
  Handle() : easy(curl_easy_init()) {}
  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

DockerClient::DockerClient(std::string socketPath) : socket_(std::move(socketPath)) {}

DockerClient::~DockerClient() = default;

std::unique_ptr<DockerClient::Handle> DockerClient::take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  initCurlOnce();
  auto h = std::make_unique<Handle>();
  if (!h->easy) return nullptr;
  CURL* e = h->easy;
  // Every connection goes to the socket; the host name is never looked up,
  // and no proxy from the environment may ever take part.
  curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, socket_.c_str());
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kDockerConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kDockerExchangeTimeoutMs);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h->err);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  return h;
}

void DockerClient::give(std::unique_ptr<Handle> h) {
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(h));
}

Result<json::Value> DockerClient::invoke(std::string_view method, std::string_view path) {
  std::string url = "http://docker";
  url += path;
  std::string subject = methodWord(method) + " \"" + url + "\"";

  auto h = take();
  if (!h) return fail(subject + ": cannot create HTTP client handle");
  CURL* e = h->easy;
  std::string methodText(method);
  Exchange ex;
  h->err[0] = '\0';
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);  // no request body
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, methodText.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);

  CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  long osErrno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
  std::string cause = h->err[0] ? h->err : curl_easy_strerror(rc);
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  give(std::move(h));

  bool cut = rc == CURLE_WRITE_ERROR && ex.truncated;
  if (rc != CURLE_OK && !cut) {
    if (rc == CURLE_URL_MALFORMAT) return fail(subject + ": " + cause);
    if (!ex.headersDone) {
      if (rc == CURLE_COULDNT_CONNECT && osErrno != 0) {
        cause = "dial unix " + socket_ + ": connect: " + errnoText(static_cast<int>(osErrno));
      } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        cause = "timeout: no answer within " + std::to_string(kDockerExchangeTimeoutMs / 1000) + " s";
      }
      return wrap("Docker access failed", Error{subject + ": " + cause});
    }
    // The answer's head arrived; only its body failed.
    return fail(subject + ": reading body: " + cause);
  }

  if (status < 300) {
    if (ex.body.empty()) {
      json::Object o;
      o["status"] = static_cast<std::int64_t>(status);
      return json::Value(std::move(o));
    }
    return json::parse(ex.body);
  }
  return fail("Docker HTTP " + std::to_string(status) + ": " + std::string(trimSpace(ex.body)));
}

std::shared_ptr<DockerClient> newDockerClient(const std::string& socketPath) {
  return std::make_shared<DockerClient>(socketPath);
}

}  // namespace qav
