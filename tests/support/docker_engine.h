// A private Docker Engine for end-to-end tests: its own dockerd on a socket
// in a temporary directory, with its own data and exec roots, no bridge and
// no iptables rules, so it touches nothing else on the machine.
#pragma once

#include <sys/types.h>

#include <string>

namespace qav::test {

class DockerEngine {
 public:
  struct Answer {
    long status = 0;  // 0 when the exchange failed
    std::string body;
  };

  // Starts dockerd and waits until "/_ping" answers "OK".
  DockerEngine();
  // Stops the daemon by its pid file and removes its directory.
  ~DockerEngine();
  DockerEngine(const DockerEngine&) = delete;
  DockerEngine& operator=(const DockerEngine&) = delete;

  bool ready() const { return failure_.empty(); }
  // Why the daemon could not be started (empty when ready).
  const std::string& failure() const { return failure_; }
  const std::string& socket() const { return socket_; }

  // One API call of the test's own (not through the agent).
  Answer request(const std::string& method, const std::string& path, const std::string& body = {},
                 const std::string& contentType = "application/json") const;

  // Imports an image "repo:latest" holding busybox-static with "sh" and
  // "sleep" links; returns an error text or "" on success.
  std::string importBusybox(const std::string& repo) const;

  // Imports "qav-busybox" and creates the container `name` from it, with a
  // command that exits on SIGTERM (so stop and restart return at once
  // instead of after t=10) and no network; returns an error text or "".
  std::string createTestContainer(const std::string& name) const;

 private:
  void stop();

  std::string dir_;
  std::string socket_;
  std::string failure_;
  pid_t pid_ = -1;
};

}  // namespace qav::test
