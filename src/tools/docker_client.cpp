#include "tools/docker_client.h"

#include <cctype>
#include <string>

#include "core/curl_request.h"
#include "core/syserr.h"
#include "core/text.h"
#include "tools/server.h"

namespace qav {

namespace {

// Idle handles kept for reuse; callers beyond this get a handle of their own
// that is closed after its exchange.
constexpr std::size_t kMaxIdleHandles = 4;

// The kind of failure an engine's refusal stands for.
ErrorCode engineCode(long status) {
  if (status == 404) return ErrorCode::notFound;
  if (status == 304 || status == 409) return ErrorCode::conflict;
  if (status == 400) return ErrorCode::invalid;
  if (status == 401 || status == 403) return ErrorCode::denied;
  return ErrorCode::unavailable;
}

// "POST" -> "Post", the way the cause names the method.
std::string methodWord(std::string_view method) {
  std::string w(method);
  for (std::size_t i = 1; i < w.size(); ++i) w[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(w[i])));
  return w;
}

}  // namespace

// A handle kept with its open connection to the engine.
struct DockerClient::Handle {
  CurlHandle curl;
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
  auto h = std::make_unique<Handle>();
  if (!h->curl) return nullptr;
  CURL* e = h->curl.get();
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
  if (!h) return fail(subject + ": cannot create HTTP client handle", ErrorCode::unavailable);
  CURL* e = h->curl.get();
  std::string methodText(method);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);  // no request body
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, methodText.c_str());
  CurlExchange ex = curlPerform(h->curl, kDockerMaxBody);
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  give(std::move(h));

  if (ex.failed()) {
    std::string cause = ex.error;
    if (ex.code == CURLE_URL_MALFORMAT) return fail(subject + ": " + cause, ErrorCode::invalid);
    if (!ex.answered) {
      if (ex.code == CURLE_COULDNT_CONNECT && ex.osErrno != 0) {
        cause = "dial unix " + socket_ + ": connect: " + errnoText(static_cast<int>(ex.osErrno));
      } else if (ex.code == CURLE_OPERATION_TIMEDOUT) {
        cause = "timeout: no answer within " + std::to_string(kDockerExchangeTimeoutMs / 1000) + " s";
      }
      return wrap("Docker access failed", fail(subject + ": " + cause), ErrorCode::unavailable);
    }
    // The answer's head arrived; only its body failed.
    return fail(subject + ": reading body: " + cause, ErrorCode::unavailable);
  }

  const long status = ex.status;
  if (status < 300) {
    if (ex.body.empty()) {
      json::Object o;
      o["status"] = static_cast<std::int64_t>(status);
      return json::Value(std::move(o));
    }
    return json::parse(ex.body);
  }
  return fail("Docker HTTP " + std::to_string(status) + ": " + std::string(trimSpace(ex.body)),
              engineCode(status));
}

std::shared_ptr<DockerClient> newDockerClient(const std::string& socketPath) {
  return std::make_shared<DockerClient>(socketPath);
}

}  // namespace qav
