// Content types of UI files: by file name extension, else by the first bytes.
#pragma once

#include <string_view>

namespace qav::gateway {

// The type of a file name's extension ("" when the extension is unknown).
// Scripts must map to a JavaScript type: the "nosniff" header makes
// browsers refuse them otherwise.
std::string_view typeByExtension(std::string_view fileName);

// A type from up to the first 512 bytes of a file.
std::string_view sniffContentType(std::string_view head);

}  // namespace qav::gateway
