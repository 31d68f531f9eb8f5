// A stand-in Docker Engine for odd answers: a real HTTP server on a Unix
// socket, run on its own thread, that records every request and answers as
// the test says.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qav::test {

class FakeDocker {
 public:
  struct Seen {
    std::string method;
    std::string target;
    std::string host;
  };
  struct Answer {
    int status = 200;
    std::string body;
    bool never = false;  // keep the connection open and never answer
  };

  // Listens on socketPath (replacing a stale file) until destroyed.
  explicit FakeDocker(std::string socketPath);
  ~FakeDocker();
  FakeDocker(const FakeDocker&) = delete;
  FakeDocker& operator=(const FakeDocker&) = delete;

  const std::string& socket() const;
  // The answer for every request from now on (default: 200 with "[]").
  void answer(Answer a);
  std::vector<Seen> requests() const;
  int connections() const;  // accepted so far

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qav::test
