// The HTTP/1.1 server shared by the local API (TCP) and the gateway (Unix
// socket). One coroutine per connection; the limits of each listener's
// Settings bound every phase of an exchange.
#include "http/server.h"

#include <malloc.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <array>
#include <atomic>
#include <ctime>
#include <optional>
#include <vector>

#include "core/path.h"
#include "core/syserr.h"

namespace qav::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// "Tue, 15 Nov 1994 08:12:31 GMT", formatted once a second per thread.
std::string_view httpDate() {
  thread_local std::time_t last = -1;
  thread_local char buf[64];
  thread_local std::size_t len = 0;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    len = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    last = now;
  }
  return {buf, len};
}

// The cleaned form of a request path, keeping a trailing slash.
std::string cleanRequestPath(const std::string& p) {
  if (p.empty()) return "/";
  std::string base = p.front() == '/' ? p : "/" + p;
  std::string np = cleanPath(base);
  if (base.size() > 1 && base.back() == '/' && np != "/") np.push_back('/');
  return np;
}

// The cleaned form of a request path when it differs from the path. A path
// without empty, "." or ".." segments is clean: the common case is told
// without building the cleaned copy.
std::optional<std::string> cleanedIfDifferent(const std::string& p) {
  bool plain = !p.empty() && p.front() == '/';
  for (std::size_t i = 0; plain && i < p.size();) {
    std::size_t j = p.find('/', i + 1);
    if (j == std::string::npos) j = p.size();
    const std::string_view seg = std::string_view(p).substr(i + 1, j - i - 1);
    plain = !(seg == "." || seg == ".." || (seg.empty() && j < p.size()));
    i = j;
  }
  if (plain) return std::nullopt;
  std::string clean = cleanRequestPath(p);
  if (clean == p) return std::nullopt;
  return clean;
}

// Percent-encodes what a path may not carry literally.
std::string escapePath(std::string_view p) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                               std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// The status line and header block of a reply, byte for byte as Beast's
// serializer writes them: the handler's fields in their order, then Date,
// "Connection: close" when the connection ends, and Content-Length (not for
// 204 and 304). Beast's generic buffer-sequence serializer cost a quarter of
// a small exchange; one string and one gathered write do the same.
std::string formatHead(Response& res, bool keep, std::uint64_t length) {
  using beast::http::field;
  Fields& fields = res.headers;
  fields.set(field::date, httpDate());
  if (!keep) fields.set(field::connection, "close");
  if (res.status != 304 && res.status != 204) fields.set(field::content_length, std::to_string(length));
  std::string out;
  out.reserve(256);
  out += "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  out += beast::http::obsolete_reason(static_cast<beast::http::status>(res.status));
  out += "\r\n";
  for (const auto& f : fields) {
    out += f.name_string();
    out += ": ";
    out += f.value();
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

// A request body as a string, like Beast's string_body, except that the
// reader does not reserve whatever Content-Length announces: a client could
// announce gigabytes and send a few bytes. The string grows as data arrives;
// handlers stop reading at their own limits.
struct RequestText {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
      constexpr std::uint64_t kReserveAtMost = 64 * 1024;
      if (length) body_.reserve(static_cast<std::size_t>(std::min(*length, kReserveAtMost)));
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      const std::size_t n = beast::buffer_bytes(buffers);
      const std::size_t old = body_.size();
      body_.resize(old + n);
      ec = {};
      return asio::buffer_copy(asio::buffer(body_.data() + old, n), buffers);
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

template <class Protocol>
class Session final : public Request {
 public:
  using Stream = beast::basic_stream<Protocol, asio::any_io_executor, beast::unlimited_rate_policy>;

  Session(typename Protocol::socket socket, const Settings& settings, const Handler& handler)
      : stream_(std::move(socket)), settings_(settings), handler_(handler) {}

  asio::awaitable<void> run() {
    bool first = true;
    for (;;) {
      if (!co_await readRequest(first)) break;
      first = false;
      bool keep = co_await exchange();
      if (!keep) break;
    }
    error_code ec;
    stream_.socket().shutdown(Protocol::socket::shutdown_send, ec);
    stream_.close();
  }

  // Request interface.
  std::string_view method() const override { return parser_->get().method_string(); }
  std::string_view target() const override { return parser_->get().target(); }
  const Fields& headers() const override { return parser_->get().base(); }
  const std::string& path() const override { return path_; }
  const std::string& rawQuery() const override { return query_; }

  asio::awaitable<Body> readBody(std::size_t limit) override {
    Body out;
    auto& p = *parser_;
    if (!p.is_done() && !continueSent_ &&
        beast::iequals(header("Expect"), "100-continue")) {
      continueSent_ = true;
      stream_.expires_at(readDeadline_);
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), use_nothrow);
      if (ec) {
        broken_ = true;
        co_return out;
      }
    }
    while (!p.is_done() && p.get().body().size() <= limit) {
      if (buffer_.size() > 0) {
        error_code ec;
        const std::size_t used = parseBuffered(ec);
        if (ec) {
          broken_ = true;
          break;
        }
        if (used > 0) continue;
      }
      stream_.expires_at(readDeadline_);
      auto [ec, n] = co_await beast::http::async_read_some(stream_, buffer_, p, use_nothrow);
      if (ec) {
        broken_ = true;
        break;
      }
    }
    std::string& body = p.get().body();
    if (body.size() > limit) {
      body.resize(limit);
      out.tooLarge = true;
      closeAfter_ = true;
    }
    out.data = std::move(body);
    body.clear();
    bodyTaken_ = true;
    co_return out;
  }

 private:
  // Reads the next request head; false ends the connection.
  asio::awaitable<bool> readRequest(bool first) {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(settings_.headerLimit + settings_.headerSlack));
    parser_->body_limit(boost::none);  // handlers read bodies with their own limits
    continueSent_ = bodyTaken_ = closeAfter_ = broken_ = false;

    if (!first && buffer_.size() == 0) {
      // An idle keep-alive connection waits at most the read timeout.
      stream_.expires_after(settings_.readTimeout);
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), use_nothrow);
      if (ec) co_return false;
      buffer_.commit(n);
    }
    const auto start = clock::now();
    readDeadline_ = start + settings_.readTimeout;
    error_code ec;
    if (buffer_.size() > 0) parseBuffered(ec);
    if (!ec && !parser_->is_header_done()) {
      stream_.expires_at(std::min(start + settings_.readHeaderTimeout, readDeadline_));
      auto [e, n] = co_await beast::http::async_read_header(stream_, buffer_, *parser_, use_nothrow);
      ec = e;
    }
    if (ec == beast::http::error::header_limit) {
      co_await writeRaw(
          "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
          "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
      co_return false;
    }
    if (ec) {
      if (ec != beast::error::timeout && ec != beast::http::error::end_of_stream &&
          ec != asio::error::eof && ec != asio::error::connection_reset && buffer_.size() > 0) {
        co_await writeRaw(
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n400 Bad Request");
      }
      co_return false;
    }
    writeDeadline_ = clock::now() + settings_.writeTimeout;
    co_return true;
  }

  // Feeds the parser the bytes already buffered, up to the end of the next
  // element it completes (head, chunk or body part). Beast's asynchronous
  // read does the same but then posts its completion: a round trip through
  // the scheduler for every head and body that came in one segment. Returns
  // the bytes used; "need more" is not an error here.
  std::size_t parseBuffered(error_code& ec) {
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == beast::http::error::need_more) ec = {};
    return used;
  }

  asio::awaitable<void> writeRaw(std::string_view text) {
    stream_.expires_after(std::chrono::seconds(1));
    co_await asio::async_write(stream_, asio::buffer(text), use_nothrow);
  }

  // Runs one exchange; false when the connection must end.
  asio::awaitable<bool> exchange() {
    // Origin form ("/path?query") is read as a path even when it starts with
    // "//"; the absolute form names a scheme and host first.
    std::string_view raw = parser_->get().target();
    auto target = !raw.empty() && raw.front() == '/' ? boost::urls::parse_origin_form(raw)
                                                     : boost::urls::parse_absolute_uri(raw);
    if (!target) {
      co_await writeRaw(
          "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Connection: close\r\n\r\n400 Bad Request: invalid request target");
      co_return false;
    }
    path_ = target->path();
    query_ = std::string(target->encoded_query());

    Response res;
    if (std::optional<std::string> clean = cleanedIfDifferent(path_)) {
      std::string location = escapePath(*clean);
      if (!query_.empty()) location += "?" + query_;
      res = redirect(307, std::move(location), method());
    } else {
      res = co_await handler_(*this);
    }
    if (broken_) co_return false;

    // A body the handler left unread is drained when small, else the
    // connection closes after the reply.
    if (!bodyTaken_ && !parser_->is_done()) {
      std::size_t drained = 0;
      while (!parser_->is_done() && drained <= 256 * 1024) {
        stream_.expires_at(readDeadline_);
        auto [ec, n] = co_await beast::http::async_read_some(stream_, buffer_, *parser_, use_nothrow);
        if (ec) {
          res.close = true;
          break;
        }
        drained += parser_->get().body().size();
        parser_->get().body().clear();
      }
      if (!parser_->is_done()) res.close = true;
    }
    if (closeAfter_) res.close = true;
    bool keep = parser_->get().keep_alive() && !res.close;
    co_return co_await writeResponse(res, keep) && keep;
  }

  asio::awaitable<bool> writeResponse(Response& res, bool keep) {
    const bool head = parser_->get().method() == beast::http::verb::head;
    const std::uint64_t length = res.file ? res.file->length : res.body.size();
    const bool noBody = head || res.status == 304 || res.status == 204 || (res.status >= 100 && res.status < 200);
    std::string text = formatHead(res, keep, length);
    stream_.expires_at(writeDeadline_);
    if (!res.file || noBody) {
      // Head and body leave in one gathered write.
      std::array<asio::const_buffer, 2> parts{asio::buffer(text),
                                              asio::buffer(noBody ? std::string_view() : res.body)};
      auto [ec, n] = co_await asio::async_write(stream_, parts, use_nothrow);
      co_return !ec;
    }
    {
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(text), use_nothrow);
      if (ec) co_return false;
    }
    // The file is streamed in pieces; it is never held whole in memory. The
    // piece lives on the heap only here: inside the coroutine frame it would
    // make every reply allocate and free 64 KiB.
    std::vector<char> chunk(64 * 1024);
    std::uint64_t offset = res.file->offset;
    std::uint64_t left = res.file->length;
    while (left > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      ssize_t got = ::pread(res.file->fd, chunk.data(), want, static_cast<off_t>(offset));
      if (got <= 0) co_return false;  // the length promised cannot be kept
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(chunk.data(), got), use_nothrow);
      if (ec) co_return false;
      offset += static_cast<std::uint64_t>(got);
      left -= static_cast<std::uint64_t>(got);
    }
    co_return true;
  }

  Stream stream_;
  const Settings& settings_;
  const Handler& handler_;
  beast::flat_buffer buffer_;
  std::optional<beast::http::request_parser<RequestText>> parser_;
  std::string path_;
  std::string query_;
  clock::time_point readDeadline_;
  clock::time_point writeDeadline_;
  bool continueSent_ = false;
  bool bodyTaken_ = false;
  bool closeAfter_ = false;
  bool broken_ = false;
};

// Sessions alive on all listeners. When the last one ends, the allocator's
// free pages go back to the system: after a burst of connections the heap
// would otherwise keep tens of MiB that nothing uses. At most once a second,
// so that one-request clients do not pay for it; a trim that comes too soon
// is put off to the end of that second rather than dropped.
std::atomic<int> liveSessions{0};
std::atomic<clock::rep> lastTrim{0};
std::atomic<bool> trimPending{false};
constexpr auto kTrimInterval = std::chrono::seconds(1);

void trimIfIdle() {
  if (liveSessions.load() != 0) return;
  lastTrim.store(clock::now().time_since_epoch().count());
  ::malloc_trim(0);
}

void sessionEnded(const asio::any_io_executor& ex) {
  if (liveSessions.fetch_sub(1) != 1) return;
  const auto since = clock::now() - clock::time_point(clock::duration(lastTrim.load()));
  if (since >= kTrimInterval) return trimIfIdle();
  if (trimPending.exchange(true)) return;
  auto timer = std::make_shared<asio::steady_timer>(ex, kTrimInterval - since);
  timer->async_wait([timer](error_code) {
    trimPending.store(false);
    trimIfIdle();
  });
}

bool temporaryAcceptError(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec.value() == EMFILE;
}

template <class Acceptor>
asio::awaitable<Error> serveOn(Acceptor& acceptor, Settings settings, Handler handler) {
  using Protocol = typename Acceptor::protocol_type;
  // Shared so that sessions outlive this frame only through their own copies.
  auto shared = std::make_shared<std::pair<Settings, Handler>>(settings, std::move(handler));
  std::chrono::milliseconds backoff{5};
  for (;;) {
    auto ex = shared->first.threads ? shared->first.threads->next() : acceptor.get_executor();
    auto [ec, socket] = co_await acceptor.async_accept(ex, use_nothrow);
    if (ec) {
      if (temporaryAcceptError(ec)) {
        // Out of descriptors: wait and retry rather than give up the listener.
        asio::steady_timer t(acceptor.get_executor(), backoff);
        co_await t.async_wait(use_nothrow);
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      co_return Error{"accept " + ec.message()};
    }
    backoff = std::chrono::milliseconds(5);
    asio::co_spawn(
        ex,
        [shared, ex, s = std::move(socket)]() mutable -> asio::awaitable<void> {
          liveSessions.fetch_add(1);
          {
            Session<Protocol> session(std::move(s), shared->first, shared->second);
            try {
              co_await session.run();
            } catch (const std::exception&) {
              // One broken exchange must never take the process down; the
              // session's socket closes with it.
            }
          }
          sessionEnded(ex);
        },
        asio::detached);
  }
}

}  // namespace

asio::awaitable<Error> serve(asio::ip::tcp::acceptor& acceptor, Settings settings, Handler handler) {
  co_return co_await serveOn(acceptor, settings, std::move(handler));
}

asio::awaitable<Error> serve(asio::local::stream_protocol::acceptor& acceptor, Settings settings,
                             Handler handler) {
  co_return co_await serveOn(acceptor, settings, std::move(handler));
}

}  // namespace qav::http
