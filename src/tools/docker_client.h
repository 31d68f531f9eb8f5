// The Docker Engine client: blocking HTTP/1.1 exchanges over the engine's
// Unix socket, shared by every task (built by newDockerClient, tools/server.h).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"

namespace qav {

// Bounds of one exchange with the engine.
inline constexpr long kDockerConnectTimeoutMs = 3000;
inline constexpr long kDockerExchangeTimeoutMs = 12000;
inline constexpr std::size_t kDockerMaxBody = 1 << 20;

class DockerClient {
 public:
  explicit DockerClient(std::string socketPath);
  ~DockerClient();
  DockerClient(const DockerClient&) = delete;
  DockerClient& operator=(const DockerClient&) = delete;

  // One exchange: no body sent, the answer decoded or turned into an error.
  // Safe to call from many threads at once.
  Result<json::Value> invoke(std::string_view method, std::string_view path);

 private:
  struct Handle;
  std::unique_ptr<Handle> take();
  void give(std::unique_ptr<Handle> h);

  std::string socket_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handle>> idle_;  // each keeps its own open connection
};

}  // namespace qav
