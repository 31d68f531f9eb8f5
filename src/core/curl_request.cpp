#include "core/curl_request.h"

#include <mutex>
#include <string_view>

namespace qav {
namespace {

// On first use, not at start-up: setting up libcurl and OpenSSL costs memory
// that an agent without Docker calls or pairing never needs.
bool globalReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct Sink {
  CurlExchange& ex;
  std::size_t limit;
};

// Keeps what fits and stops the transfer at the limit: the rest is never read.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * count;
  const std::size_t room = sink->limit - sink->ex.body.size();
  if (len > room) {
    sink->ex.body.append(data, room);
    sink->ex.truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink->ex.body.append(data, len);
  return len;
}

// The empty line that ends the answer's head.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * count;
  const std::string_view line(data, len);
  if (line == "\r\n" || line == "\n") sink->ex.answered = true;
  return len;
}

}  // namespace

CurlHandle::CurlHandle() : easy_(globalReady() ? curl_easy_init() : nullptr) {}

CurlHandle::~CurlHandle() {
  if (easy_) curl_easy_cleanup(easy_);
}

CurlExchange curlPerform(CurlHandle& h, std::size_t bodyLimit) {
  CurlExchange ex;
  Sink sink{ex, bodyLimit};
  CURL* e = h.easy_;
  h.error_[0] = '\0';
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h.error_);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
  ex.code = curl_easy_perform(e);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &ex.status);
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &ex.osErrno);
  if (ex.code != CURLE_OK) ex.error = h.error_[0] ? h.error_ : curl_easy_strerror(ex.code);
  return ex;
}

}  // namespace qav
