// Whether a state-changing request demonstrably comes from the control UI
// on the same origin.
#pragma once

#include <string_view>

#include "http/message.h"

namespace qav::gateway {

// The header values that decide it (first values, "" when missing).
struct OriginHeaders {
  std::string_view requestedWith;  // X-QAV-Requested-With
  std::string_view secFetchSite;   // Sec-Fetch-Site
  std::string_view origin;         // Origin
  std::string_view host;           // Host
};

bool sameOriginMutation(const OriginHeaders& h);
bool sameOriginMutation(const http::Request& req);

}  // namespace qav::gateway
