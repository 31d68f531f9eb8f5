/*
 * Carries out files.write: the base64 content is decoded and size-checked first, the call is then
 * recorded through Server::audit, and only after that is the file opened under the confined root
 * and written in full. A refusal before the record (the root itself, bad or oversized content)
 * leaves neither a record nor a file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/syserr.h"
#include "tools/base64.h"
#include "tools/file_tools.h"
#include "tools/server.h"

namespace qav {

// Decodes rather than encodes: the result is the raw bytes. It is refused above kMaxWriteBytes, so
// exactly 1 MiB passes and one byte more fails.
Result<std::string> encodeContent(std::string_view text) {
  Result<std::string> bytes = base64Decode(text);
  if (!bytes) return bytes.error();
  if (bytes->size() > kMaxWriteBytes) return fail("file write limited to 1 MiB", ErrorCode::invalid);
  return bytes;
}

Result<json::Value> writeFile(const Server& server, const Scoped& at, const FileArgs& args) {
  if (at.rel == ".") return fail("cannot overwrite approved root", ErrorCode::denied);
  Result<std::string> content = encodeContent(args.contentBase64);
  if (!content) return content.error();
  // The record comes first: no write happens without one.
  if (Status s = server.audit("files.write", args.path); !s) return s.error();

  // Non-blocking so that a named pipe without a reader fails instead of waiting.
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | (args.overwrite ? O_TRUNC : O_EXCL);
  // Mode 0600 only applies to a file this call creates. With overwrite, an existing file keeps its
  // mode. Without overwrite, O_EXCL makes an existing name fail after its record was written.
  Result<UniqueFd> fd = at.dir.openAt(at.rel, flags, 0600);
  if (!fd) return fd.error();
  const std::string& data = *content;
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so the loop resumes at done until every byte is out,
  // and it retries an interrupted call.
  while (done < data.size()) {
    ssize_t n = ::write(fd->get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", at.rel, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (int err = fd->close(); err != 0) return pathError("close", at.rel, err);

  json::Object out;
  out["writtenBytes"] = static_cast<std::int64_t>(done);
  return json::Value(std::move(out));
}

}  // namespace qav
