// Conditional requests on UI files (RFC 9110 section 13). Files carry no
// entity tag, so only "*" matches in the tag lists.
#pragma once

#include <ctime>
#include <string_view>

#include "http/message.h"

namespace qav::gateway {

struct Preconditions {
  enum Outcome { proceed, notModified, failed } outcome = proceed;
  // The Range value still to be honoured ("" when none or If-Range failed).
  std::string_view range;
};

// `modified` is the file's modification time in whole seconds; 0 means
// unknown, which disables the date conditions.
Preconditions checkPreconditions(std::string_view method, const http::Fields& headers,
                                 std::time_t modified);

// If-Modified-Since alone, as used for directory listings: true when the
// reply is 304.
bool notModifiedSince(std::string_view method, const http::Fields& headers,
                      std::time_t modified);

}  // namespace qav::gateway
