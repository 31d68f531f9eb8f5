/*
 * Runs a private dockerd as a child process for end-to-end tests and reaches its API over the
 * daemon's Unix socket through libcurl. The constructor checks for root and the binary, then makes
 * a temporary directory that holds the socket, the data and exec roots, the pid file and the log.
 * It forks and execs the daemon with its output sent to the log, then polls /_ping until it
 * answers OK or the child exits. Any failure lands in failure_ along with the log's tail. request
 * is the single path to the API, and importBusybox and createTestContainer build on it; stop and
 * the destructor end the daemon and delete the directory.
 */
#include "support/docker_engine.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/agent.h"

namespace qav::test {

namespace fs = std::filesystem;

namespace {

// Fixed install paths: the constructor refuses to start without the daemon, and importBusybox
// refuses without the static busybox.
constexpr const char* kDockerd = "/usr/sbin/dockerd";
constexpr const char* kBusybox = "/bin/busybox";

// Reads the whole file as bytes. A missing or unreadable file gives an empty string, which stop
// takes to mean there is no pid file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the last n bytes. For example, a 5000-byte log with n=2000 keeps bytes 3000 to 4999, and
// shorter text comes back whole.
std::string tail(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

// libcurl write callback: it appends each chunk to the std::string passed as WRITEDATA and returns
// the full byte count, because returning less makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
}

// True when the process ended within `limit` (and is reaped).
bool reapedWithin(pid_t pid, std::chrono::milliseconds limit) {
  return eventually([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, limit);
}

}  // namespace

DockerEngine::DockerEngine() {
  if (::geteuid() != 0) {
    failure_ = "dockerd needs root";
    return;
  }
  if (::access(kDockerd, X_OK) != 0) {
    failure_ = std::string(kDockerd) + " is not installed";
    return;
  }
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
  // string literal.
  char tmpl[] = "/tmp/qav-dockerd-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    failure_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  socket_ = dir_ + "/docker.sock";
  // Every path lives under dir_, and the bridge, iptables and ip-masq flags keep the daemon away
  // from the host's network setup.
  std::vector<std::string> args = {kDockerd,
                                   "--host=unix://" + socket_,
                                   "--data-root=" + dir_ + "/root",
                                   "--exec-root=" + dir_ + "/exec",
                                   "--pidfile=" + dir_ + "/docker.pid",
                                   "--iptables=false",
                                   "--ip-masq=false",
                                   "--bridge=none"};
  std::string logPath = dir_ + "/dockerd.log";
  pid_ = ::fork();
  // Child side: stdout and stderr go to the log so a failed start can be reported. If execv fails,
  // _exit(127) ends the child without running the parent's destructors or atexit handlers.
  if (pid_ == 0) {
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // execv needs a null-terminated char* array; args stays in scope until execv, so the pointers
    // into it remain valid.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(kDockerd, argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) {
    failure_ = "fork failed";
    return;
  }
  bool exited = false;
  // The check is retried for up to 60 s. It stops early when the child has died (which also reaps
  // it) or when /_ping returns exactly OK; a failed request gives an empty body and is simply
  // tried again.
  bool up = eventually(
      [&] {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          exited = true;
          return true;
        }
        return request("GET", "/_ping").body == "OK";
      },
      60s);
  // An exited child is already reaped, so pid_ is cleared to keep stop from signalling a pid that
  // may have been reused.
  if (exited) pid_ = -1;
  if (!up || exited) {
    failure_ = "dockerd did not become ready: " + tail(slurp(logPath), 2000);
    stop();
  }
}

DockerEngine::~DockerEngine() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void DockerEngine::stop() {
  // Does nothing when no child runs, so the destructor after a failed start, or a second stop, has
  // no effect.
  if (pid_ <= 0) return;
  // The pid file names the daemon; it is the child started above.
  pid_t pid = pid_;
  // SIGTERM goes to the pid the daemon wrote, or to the forked child when there is no pid file.
  // Reaping and SIGKILL always use the forked child pid_, with up to 40 s of grace.
  std::string fromFile = slurp(dir_ + "/docker.pid");
  if (!fromFile.empty()) pid = static_cast<pid_t>(std::atol(fromFile.c_str()));
  ::kill(pid, SIGTERM);
  if (!reapedWithin(pid_, 40s)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

DockerEngine::Answer DockerEngine::request(const std::string& method, const std::string& path,
                                           const std::string& body, const std::string& contentType) const {
  Answer a;
  CURL* e = curl_easy_init();
  if (!e) return a;
  // The host name is arbitrary, because CURLOPT_UNIX_SOCKET_PATH sends the connection to the
  // daemon's socket.
  std::string url = "http://docker" + path;
  curl_slist* headers = nullptr;
  if (!body.empty()) headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
  curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, socket_.c_str());
  // An empty proxy stops proxy environment variables from diverting the request.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  // NOSIGNAL keeps curl from using signals for its timeouts, which matters when tests run several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 60000L);
  if (!body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &a.body);
  // status stays 0 unless the transfer completed; body may still hold partial data after a
  // failure.
  if (curl_easy_perform(e) == CURLE_OK) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(e);
  return a;
}

std::string DockerEngine::importBusybox(const std::string& repo) const {
  if (::access(kBusybox, X_OK) != 0) return std::string(kBusybox) + " is missing (busybox-static)";
  std::string img = dir_ + "/image";
  std::error_code ec;
  fs::create_directories(img + "/bin", ec);
  fs::copy_file(kBusybox, img + "/bin/busybox", fs::copy_options::overwrite_existing, ec);
  if (ec) return "copy busybox: " + ec.message();
  // busybox picks its applet from the name it is invoked under, so sh and sleep are relative links
  // to it; the container command needs both.
  for (const char* link : {"sh", "sleep"}) fs::create_symlink("busybox", img + "/bin/" + link, ec);
  std::string tar = dir_ + "/image.tar";
  // Paths are single-quoted for the shell, and archiving "." makes the image directory the root of
  // the tar.
  std::string cmd = "tar -C '" + img + "' -cf '" + tar + "' .";
  if (std::system(cmd.c_str()) != 0) return "tar failed";
  // fromSrc=- makes the daemon read the root filesystem from the request body, and the whole tar
  // goes in one request.
  Answer a = request("POST", "/images/create?fromSrc=-&repo=" + repo + "&tag=latest", slurp(tar),
                     "application/x-tar");
  if (a.status != 200) return "import: HTTP " + std::to_string(a.status) + ": " + a.body;
  return {};
}

std::string DockerEngine::createTestContainer(const std::string& name) const {
  if (std::string err = importBusybox("qav-busybox"); !err.empty()) return err;
  Answer created = request(
      "POST", "/containers/create?name=" + name,
      R"({"Image":"qav-busybox:latest","Cmd":["/bin/sh","-c","trap \"exit 0\" TERM; while :; do sleep 1 & wait $!; done"],)"
      R"("HostConfig":{"NetworkMode":"none"}})");
  // The engine answers 201 when the container is created. Any other status, for example for a name
  // already in use, returns its body as the error.
  if (created.status != 201) return "create container: " + created.body;
  return "";
}

}  // namespace qav::test
