// The arguments of files.list, files.read and files.write.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "json/json.h"

namespace qav {

struct FileArgs {
  std::string path;
  std::int64_t maxBytes = 0;     // files.read: 0 or less means the default
  std::string contentBase64;     // files.write
  bool overwrite = false;        // files.write

  static constexpr auto jsonFields = std::make_tuple(
      json::field("path", &FileArgs::path),
      json::field("maxBytes", &FileArgs::maxBytes, json::omitEmpty),
      json::field("contentBase64", &FileArgs::contentBase64, json::omitEmpty),
      json::field("overwrite", &FileArgs::overwrite, json::omitEmpty));
};

}  // namespace qav
