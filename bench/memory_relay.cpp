// The relay side of bench/memory.sh: a WebSocket server on loopback that takes
// the agent's connection, then sends each file named on standard input as one
// text message and prints the length of the agent's reply.
//   memory_relay PORT_FILE
// The port it listens on is written to PORT_FILE.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace asio = boost::asio;
namespace beast = boost::beast;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: memory_relay PORT_FILE\n");
    return 2;
  }
  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  std::ofstream(argv[1]) << acceptor.local_endpoint().port() << "\n";

  beast::websocket::stream<asio::ip::tcp::socket> ws(acceptor.accept());
  ws.read_message_max(4 * 1024 * 1024);
  ws.accept();
  ws.text(true);
  beast::flat_buffer ready;
  ws.read(ready);  // the agent's "ready"
  std::printf("ready\n");
  std::fflush(stdout);

  std::string path;
  while (std::getline(std::cin, path)) {
    std::ifstream in(path, std::ios::binary);
    const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ws.write(asio::buffer(message));
    beast::flat_buffer reply;
    ws.read(reply);
    std::printf("reply %zu\n", reply.size());
    std::fflush(stdout);
  }
  return 0;
}
