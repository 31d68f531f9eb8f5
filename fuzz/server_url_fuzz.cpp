// Relay server address validation and the WebSocket address derived from an
// accepted one: an accepted address is stable and always yields a target.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "relay/relay_manager.h"
#include "relay/server_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = qav::validateServerURL(text);
  if (!url) {
    FUZZ_CHECK(!url.message().empty());
    // Stored addresses are validated first, but a derivation from junk must
    // still fail cleanly.
    (void)qav::relayTarget(text, "dev");
    return 0;
  }
  FUZZ_CHECK(!url->ends_with("/"));
  FUZZ_CHECK(url->starts_with("http://") || url->starts_with("https://"));
  auto twice = qav::validateServerURL(*url);
  // The stripped slash may shorten it below the minimum length.
  if (url->size() >= 10) FUZZ_CHECK(twice && *twice == *url);

  auto target = qav::relayTarget(*url, text);
  FUZZ_CHECK(target);
  FUZZ_CHECK(!target->host.empty() && !target->port.empty());
  FUZZ_CHECK(target->port.find_first_not_of("0123456789") == std::string::npos);
  FUZZ_CHECK(target->tls == url->starts_with("https://"));
  FUZZ_CHECK(target->target.starts_with("/relay?deviceId="));
  FUZZ_CHECK(target->target.find_first_of(" &#/", 16) == std::string::npos);
  return 0;
}
