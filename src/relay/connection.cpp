// One relay connection: the stream its address asks for, and the pieces of
// relay/link.h that need no stream type.
#include <openssl/x509v3.h>

#include "relay/link.h"

namespace qav {

namespace relay_link {

// Host name verification (and SNI for names): an IP literal is checked
// against the certificate's addresses instead.
void verifyPeerName(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  net::ip::make_address(host, ec);
  if (ec) {
    SSL_set_tlsext_host_name(ssl, const_cast<char*>(host.c_str()));
    SSL_set1_host(ssl, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  }
}

net::awaitable<Result<json::Value>> runTool(const Server& service, const RelayMessage& msg) {
  if (auto pool = toolPool(msg.method)) {
    auto call = [&service, &msg] { return execute(service, msg.method, msg.params.text); };
    co_return co_await offload(*pool, call);
  }
  co_return execute(service, msg.method, msg.params.text);
}

}  // namespace relay_link

boost::asio::awaitable<void> connect(RelayManager::State& st, std::shared_ptr<StopSignal> stop,
                                     RelayConfig cfg) {
  auto target = relayTarget(cfg.serverUrl, cfg.deviceId);
  if (!target) co_return;
  if (target->tls) {
    co_await relay_link::attemptTls(st, stop, cfg, *target);
  } else {
    co_await relay_link::attemptPlain(st, stop, cfg, *target);
  }
}

}  // namespace qav
