// The base64 content decoder: never reads out of bounds, reports faults
// inside the input, and agrees with the encoder.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "tools/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto decoded = qav::base64Decode(text);
  if (decoded) {
    FUZZ_CHECK(decoded->size() <= text.size() / 4 * 3 + 3);
    // Without line breaks, a valid text is exactly the encoding of its bytes
    // up to the unused low bits of the last quantum.
    auto again = qav::base64Decode(qav::base64Encode(*decoded));
    FUZZ_CHECK(again && *again == *decoded);
  } else {
    const std::string& m = decoded.message();
    constexpr std::string_view prefix = "illegal base64 data at input byte ";
    FUZZ_CHECK(m.starts_with(prefix));
    const unsigned long at = std::stoul(m.substr(prefix.size()));
    FUZZ_CHECK(at <= text.size());
  }

  // Any bytes encode to a text that decodes back to them.
  const std::string encoded = qav::base64Encode(text);
  FUZZ_CHECK(encoded.size() % 4 == 0);
  auto back = qav::base64Decode(encoded);
  FUZZ_CHECK(back && *back == text);
  return 0;
}
