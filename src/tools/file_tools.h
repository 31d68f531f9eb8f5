// The three file tools behind Server::files, each on an already scoped path.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json.h"
#include "tools/file_args.h"
#include "tools/roots.h"

namespace qav {

struct Server;

inline constexpr std::size_t kMaxListEntries = 500;
inline constexpr std::int64_t kDefaultReadBytes = 256 * 1024;
inline constexpr std::int64_t kMaxReadBytes = 1024 * 1024;
inline constexpr std::size_t kMaxWriteBytes = 1024 * 1024;

Result<json::Value> listFiles(const Scoped& at);
Result<json::Value> readFile(const Scoped& at, std::int64_t maxBytes);
Result<json::Value> writeFile(const Server& server, const Scoped& at, const FileArgs& args);

// The decoded content of files.write, within the write limit.
Result<std::string> encodeContent(std::string_view text);

}  // namespace qav
