/*
 * Parses URLs through Boost.URL with an extra check on the authority, and percent-encodes paths
 * and form values with fixed character sets. A returned url_view refers into the text passed in,
 * so that text must outlive it.
 */
#include "core/url.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "core/text.h"

namespace qav {
namespace {

namespace urls = boost::urls;

// Boost.URL takes "http://host:abc" (also "host:8a", "host:-1") as an empty
// port followed by a rootless path; such text is not a URL.
std::optional<urls::url_view> guarded(urls::result<urls::url_view> parsed) {
  if (!parsed) return std::nullopt;
  const urls::url_view u = *parsed;
  if (u.has_authority()) {
    const auto path = u.encoded_path();
    if (!path.empty() && path.front() != '/') return std::nullopt;
    if (!allDigits(u.port())) return std::nullopt;
  }
  return u;
}

}  // namespace

std::optional<urls::url_view> parseUrl(std::string_view text) {
  return guarded(urls::parse_uri(text));
}

std::optional<urls::url_view> parseUrlReference(std::string_view text) {
  return guarded(urls::parse_uri_reference(text));
}

std::string encodePath(std::string_view path) { return urls::encode(path, urls::pchars + '/'); }

std::string encodeRelativePath(std::string_view path) {
  // With ':' encoded, the first segment of a relative reference cannot read as a scheme, so "a:b"
  // is written "a%3Ab".
  return urls::encode(path, (urls::pchars - ':') + '/');
}

std::string formEncode(std::string_view value) {
  urls::encoding_opts form;
  // Spaces become "+", and everything outside the unreserved set is percent-encoded, as in an HTML
  // form body.
  form.space_as_plus = true;
  return urls::encode(value, urls::unreserved_chars, form);
}

}  // namespace qav
