/*
 * Routes the three file tools. The arguments are decoded and the path is mapped onto an approved
 * root before the tool name is looked at, so a bad path fails even for an unknown tool.
 */
#include "json/args.h"
#include "tools/file_tools.h"
#include "tools/server.h"

namespace qav {

Result<json::Value> Server::files(std::string_view tool, std::string_view args) const {
  FileArgs a;
  if (Status s = json::decodeArgs(args, a); !s) return s.error();
  Result<Scoped> at = scopedRoot(roots, a.path);
  if (!at) return at.error();
  if (tool == "files.list") return listFiles(*at);
  if (tool == "files.read") return readFile(*at, a.maxBytes);
  if (tool == "files.write") return writeFile(*this, *at, a);
  return fail("unsupported filesystem tool", ErrorCode::invalid);
}

}  // namespace qav
