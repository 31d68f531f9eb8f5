// HTTP exchanges through libcurl (the Docker Engine client, pairing): the
// library's global set-up, one easy handle per exchange in flight, the
// answer collected with its body capped, and the failure's text.
#pragma once

#include <curl/curl.h>

#include <string>

namespace qav {

// What one exchange gave.
struct CurlExchange {
  CURLcode code = CURLE_OK;
  long status = 0;         // the answer's HTTP status, 0 without an answer
  std::string body;        // at most the limit
  bool truncated = false;  // the body went on past the limit; the rest was not read
  bool answered = false;   // the answer's head arrived complete
  long osErrno = 0;        // the errno of a failed connect, 0 when none
  std::string error;       // libcurl's text for the failure, "" on success

  // A failure, as opposed to success or a body cut at the limit.
  bool failed() const { return code != CURLE_OK && !(code == CURLE_WRITE_ERROR && truncated); }
};

// One easy handle. Handles are not thread-safe: one exchange at a time per
// handle; a handle may be kept for the next exchange to reuse its
// connection. The first handle made sets up libcurl's global state.
class CurlHandle {
 public:
  CurlHandle();
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  // False when libcurl could not be set up; no exchange is possible then.
  explicit operator bool() const { return easy_ != nullptr; }
  // For curl_easy_setopt: the request's own options.
  CURL* get() const { return easy_; }

 private:
  friend CurlExchange curlPerform(CurlHandle& h, std::size_t bodyLimit);
  CURL* easy_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
};

// Runs the exchange set up on `h` (URL, method, time limits: the caller's
// options) and collects the answer, reading at most `bodyLimit` bytes of its
// body. Leaves no reference to the exchange on the handle.
CurlExchange curlPerform(CurlHandle& h, std::size_t bodyLimit);

}  // namespace qav
