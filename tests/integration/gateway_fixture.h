// An agent with the control UI gateway on its Unix socket, and requests as
// the fnOS app gateway forwards them.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "support/agent.h"

namespace qav::test {

inline const std::string kPrefix = "/app/qav-fnos-agent";
inline const std::string kCSP =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'self'";

using Headers = std::vector<std::pair<std::string, std::string>>;

inline const Headers kAdmin = {{"X-Trim-Isadmin", "true"}, {"X-Trim-Userid", "admin"}};
// What the control UI sends with every POST, as the fnOS app gateway passes it on.
inline const Headers kUiPost = {{"X-Trim-Isadmin", "true"},
                                {"X-Trim-Userid", "admin"},
                                {"X-QAV-Requested-With", "fnos-control-ui"},
                                {"Origin", "http://localhost"}};

struct Gateway {
  TempDir dir;
  std::string ui = dir / "ui";
  std::string socket = dir / "gw.sock";
  Env env;
  std::unique_ptr<Agent> agent;

  Gateway() {
    ::mkdir(ui.c_str(), 0755);
    writeFile(ui + "/index.html", "<!doctype html><title>UI</title>\n");
    env = baseEnv(dir);
    env["QAV_UI_DIR"] = ui;
    env["QAV_GATEWAY_SOCKET"] = socket;
  }

  Gateway& start() {
    agent = std::make_unique<Agent>(env);
    return *this;
  }

  Reply call(const std::string& method, const std::string& target, const Headers& headers = kAdmin,
             const std::string& body = {}) const {
    return unixCall(socket, Call{method, target, headers, body});
  }
  Reply get(const std::string& gatewayPath) const { return call("GET", kPrefix + gatewayPath); }
  Reply post(const std::string& gatewayPath, const std::string& body) const {
    return call("POST", kPrefix + gatewayPath, kUiPost, body);
  }
};

}  // namespace qav::test
