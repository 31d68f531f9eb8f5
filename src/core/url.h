// URLs: parsing with Boost.URL, guarded against what it wrongly accepts, and
// the percent-encodings the system writes.
#pragma once

#include <boost/url/url_view.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qav {

// An absolute URL ("scheme:..."), or nothing when it does not parse. The view
// refers to `text`.
std::optional<boost::urls::url_view> parseUrl(std::string_view text);

// A URL reference: an absolute URL or a relative one ("//host", "/path").
std::optional<boost::urls::url_view> parseUrlReference(std::string_view text);

// A path for a Location header: letters, digits, "-._~!$&'()*+,;=:@" and
// "/" stay, every other byte becomes %XX (upper-case hex).
std::string encodePath(std::string_view path);

// A path for a relative link (an href in a page): as encodePath, and ":" is
// escaped too, so that no first segment reads as a URL scheme.
std::string encodeRelativePath(std::string_view path);

// Form encoding of a query value: letters, digits and "-._~" stay, a blank
// becomes "+", every other byte %XX (upper-case hex).
std::string formEncode(std::string_view value);

}  // namespace qav
