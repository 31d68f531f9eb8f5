// One HTTP/1.1 connection: requests are read with the limits of the
// listener's Settings, handed to the handler and answered in order. Every way
// a connection can end goes through one exit, which sends what is still owed
// and closes without destroying it.
#include "http/session.h"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "http/framing.h"
#include "http/heap_trim.h"
#include "http/reply_head.h"
#include "http/request_path.h"

namespace qav::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// A body the handler left unread is read away up to this size so that the
// connection can serve the next request; a larger one closes it.
constexpr std::uint64_t kDrainAllowance = 256 * 1024;
// Closing on unread input: the sending side is shut first and the input
// read away for at most this long and this much, so that the reply is not
// destroyed by a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
// Read sizes: heads and small requests, and bodies.
constexpr std::size_t kHeadRead = 4096;
constexpr std::size_t kBodyRead = 64 * 1024;
// An exchange that moved this much leaves freed memory worth handing back,
// and a read buffer larger than kKeepBuffer is given up after it.
constexpr std::uint64_t kLargeExchange = 64 * 1024;
constexpr std::size_t kKeepBuffer = 16 * 1024;

// Why a connection ends.
enum class Ending {
  none,          // the connection goes on
  gone,          // the client went away or ran out of time: nothing more is sent
  closed,        // the reply carried "Connection: close"
  badRequest,    // malformed head or framing
  badTarget,     // a request target that is no URL
  headTooLarge,  // the head went past its limit
};

// The refusal still owed when a connection ends this way.
std::optional<ErrorReply> owedReply(Ending e) {
  switch (e) {
    case Ending::badRequest:
      return ErrorReply::badRequest;
    case Ending::badTarget:
      return ErrorReply::badTarget;
    case Ending::headTooLarge:
      return ErrorReply::headTooLarge;
    default:
      return std::nullopt;
  }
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
    Ending end = Ending::none;
    for (bool first = true; end == Ending::none; first = false) {
      end = co_await readHead(first);
      if (end == Ending::none) end = co_await exchange();
      if (body_.decoded >= kLargeExchange || replied_ >= kLargeExchange) {
        requestTrim(stream_.get_executor());
      }
      if (buffer_.capacity() > kKeepBuffer && buffer_.size() <= kKeepBuffer) buffer_.shrink_to_fit();
    }
    co_await finish(end);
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
    body_.taken = true;
    if (!p.is_done() && !body_.continueSent && beast::iequals(header("Expect"), "100-continue")) {
      body_.continueSent = true;
      stream_.expires_at(readDeadline_);
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), use_nothrow);
      if (ec) fault_ = Ending::gone;
    }
    if (fault_ == Ending::none) co_await pumpBody(limit, false, true);
    if (fault_ != Ending::none) {
      // A body that did not arrive whole is never handed on: the handler
      // must not act on a prefix. Its reply is not sent either.
      out.tooLarge = true;
      co_return out;
    }
    std::string& body = p.get().body();
    if (body.size() > limit) {
      body.resize(limit);
      out.tooLarge = true;
      body_.tooLarge = true;
    }
    out.data = std::move(body);
    body.clear();
    co_return out;
  }

 private:
  // The body of the current request as far as the session knows it.
  struct BodyState {
    std::uint64_t decoded = 0;  // body bytes the parser delivered
    ChunkOverhead overhead;
    std::uint64_t chunkSize = 0;
    bool chunkSeen = false;  // a chunk header was parsed by the last put
    bool taken = false;      // the handler asked for the body
    bool tooLarge = false;   // and it went past the handler's limit
    bool continueSent = false;
  };

  std::string_view buffered() const {
    auto d = buffer_.data();
    return {static_cast<const char*>(d.data()), d.size()};
  }

  asio::awaitable<error_code> readMore(clock::time_point deadline, std::size_t size) {
    stream_.expires_at(deadline);
    auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(size), use_nothrow);
    buffer_.commit(n);
    co_return ec;
  }

  // Reads the next request head; Ending::none when one is ready.
  asio::awaitable<Ending> readHead(bool first) {
    parser_.emplace();
    parser_->body_limit(boost::none);  // handlers read bodies with their own limits
    headLimit_ = settings_.headerLimit + settings_.headerSlack;
    parser_->header_limit(static_cast<std::uint32_t>(headLimit_));
    body_ = BodyState{};
    fault_ = Ending::none;
    replied_ = 0;

    if (!first && buffer_.size() == 0) {
      // An idle keep-alive connection waits at most the read timeout.
      if (co_await readMore(clock::now() + settings_.readTimeout, kHeadRead)) co_return Ending::gone;
    }
    const auto start = clock::now();
    readDeadline_ = start + settings_.readTimeout;
    const auto headDeadline = std::min(start + settings_.readHeaderTimeout, readDeadline_);
    for (std::size_t skipped = 0;;) {
      if (!parser_->got_some()) {
        // Empty lines before the request line are skipped (RFC 9112 2.2);
        // they count against the head limit.
        const std::string_view data = buffered();
        std::size_t n = 0;
        while (n + 1 < data.size() && data[n] == '\r' && data[n + 1] == '\n') n += 2;
        if (n > 0) {
          buffer_.consume(n);
          skipped += n;
          if (skipped >= headLimit_) co_return Ending::headTooLarge;
          parser_->header_limit(static_cast<std::uint32_t>(headLimit_ - skipped));
        }
      }
      const std::string_view data = buffered();
      if (!data.empty() && !(data == "\r" && !parser_->got_some())) {
        error_code ec;
        parseBuffered(ec);
        if (ec == beast::http::error::header_limit) co_return Ending::headTooLarge;
        if (ec) co_return Ending::badRequest;
        if (parser_->is_header_done()) break;
      }
      if (co_await readMore(headDeadline, kHeadRead)) co_return Ending::gone;
    }
    if (!transferEncodingAccepted(parser_->get().base())) co_return Ending::badRequest;
    if (parser_->chunked()) parser_->on_chunk_header(onChunkHeader_);
    writeDeadline_ = clock::now() + settings_.writeTimeout;
    co_return Ending::none;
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

  // Feeds the body to the parser until it is complete or more than `stop`
  // bytes of it were delivered. `discard` drops what is delivered (a body
  // nobody reads); without `wait` only the buffered bytes are used. Every
  // byte counts: body bytes against `stop`, framing against its own limits.
  // False when the request failed; fault_ says how.
  asio::awaitable<bool> pumpBody(std::uint64_t stop, bool discard, bool wait) {
    auto& p = *parser_;
    while (!p.is_done() && body_.decoded <= stop) {
      if (buffer_.size() > 0) {
        std::string& body = p.get().body();
        const std::size_t before = body.size();
        error_code ec;
        const std::size_t used = parseBuffered(ec);
        body_.decoded += body.size() - before;
        if (discard) body.clear();
        if (!ec && body_.chunkSeen) {
          body_.chunkSeen = false;
          if (!body_.overhead.admit(used, body_.chunkSize)) ec = beast::http::error::bad_chunk_extension;
        }
        if (!ec && used == 0 && p.chunked() && pendingFraming(buffered()) != Framing::wait) {
          ec = beast::http::error::bad_chunk;
        }
        if (ec) {
          fault_ = Ending::badRequest;
          co_return false;
        }
        if (used > 0) continue;
      }
      if (!wait) co_return true;
      // A declared length says how much is to come; chunked bodies read in
      // large pieces.
      const boost::optional<std::uint64_t> rest = p.content_length_remaining();
      const std::size_t size = rest ? std::clamp<std::uint64_t>(*rest, kHeadRead, kBodyRead) : kBodyRead;
      if (co_await readMore(readDeadline_, size)) {
        fault_ = Ending::gone;
        co_return false;
      }
    }
    co_return true;
  }

  // Whether a body still unread after the reply may be read away to keep the
  // connection: only a declared length within the allowance, and only when
  // the client is not waiting for "100 Continue" before sending it.
  bool drainable() const {
    if (body_.taken) return false;
    if (!body_.continueSent && beast::iequals(header("Expect"), "100-continue")) return false;
    const boost::optional<std::uint64_t> rest = parser_->content_length_remaining();
    return rest && body_.decoded + *rest <= kDrainAllowance;
  }

  // Runs one exchange; Ending::none when the connection goes on.
  asio::awaitable<Ending> exchange() {
    // Origin form ("/path?query") is read as a path even when it starts with
    // "//"; the absolute form names a scheme and host first.
    std::string_view raw = parser_->get().target();
    auto target = !raw.empty() && raw.front() == '/' ? boost::urls::parse_origin_form(raw)
                                                     : boost::urls::parse_absolute_uri(raw);
    if (!target) co_return Ending::badTarget;
    path_ = target->path();
    query_ = std::string(target->encoded_query());

    Response res;
    if (std::optional<std::string> location = cleanPathRedirect(path_, query_)) {
      res = redirect(307, std::move(*location), method());
    } else {
      res = co_await handler_(*this);
    }
    if (fault_ != Ending::none) co_return fault_;

    // A body the handler left unread does not hold the reply back: what is
    // buffered is used now, the rest is read away after the reply when it is
    // small enough, else the connection closes after the reply.
    auto& p = *parser_;
    bool keep = p.get().keep_alive() && !res.close && !body_.tooLarge;
    if (!p.is_done() && !body_.taken && !co_await pumpBody(kDrainAllowance, true, false)) {
      co_return fault_;
    }
    if (!p.is_done() && !drainable()) keep = false;

    replied_ = res.file ? 0 : res.body.size();
    if (!co_await writeResponse(res, keep)) co_return Ending::gone;
    if (!keep) co_return Ending::closed;
    if (!p.is_done() && !co_await pumpBody(kDrainAllowance, true, true)) {
      // The reply is out: a framing fault can no longer be answered.
      co_return fault_ == Ending::gone ? Ending::gone : Ending::closed;
    }
    if (!p.is_done()) co_return Ending::closed;
    co_return Ending::none;
  }

  // The one exit of a session: sends the reply still owed, then closes.
  // Input left unread is read away for a short while after the sending side
  // is shut, so that the client gets the reply instead of a reset.
  asio::awaitable<void> finish(Ending end) {
    if (std::optional<ErrorReply> owed = owedReply(end)) {
      const std::string_view text = errorReply(*owed);
      stream_.expires_after(std::chrono::seconds(1));
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(text), use_nothrow);
      if (ec) end = Ending::gone;
    }
    error_code ec;
    stream_.socket().shutdown(Protocol::socket::shutdown_send, ec);
    if (end != Ending::gone && !ec && unreadInput()) {
      const auto until = clock::now() + kLingerTime;
      for (std::size_t total = 0; total < kLingerBytes;) {
        stream_.expires_at(until);
        auto [e, n] = co_await stream_.async_read_some(buffer_.prepare(kHeadRead), use_nothrow);
        if (e) break;
        total += n;
      }
    }
    stream_.close();
  }

  bool unreadInput() {
    if (buffer_.size() > 0) return true;
    if (parser_ && parser_->is_header_done() && !parser_->is_done()) return true;
    error_code ec;
    return stream_.socket().available(ec) > 0;
  }

  asio::awaitable<bool> writeResponse(Response& res, bool keep) {
    const bool head = parser_->get().method() == beast::http::verb::head;
    const std::uint64_t length = res.file ? res.file->length : res.body.size();
    const bool noBody =
        head || res.status == 304 || res.status == 204 || (res.status >= 100 && res.status < 200);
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
  std::size_t headLimit_ = 0;
  BodyState body_;
  Ending fault_ = Ending::none;  // set by a body read that failed
  std::uint64_t replied_ = 0;    // reply body bytes held in memory
  std::function<void(std::uint64_t, std::string_view, error_code&)> onChunkHeader_ =
      [this](std::uint64_t size, std::string_view, error_code&) {
        body_.chunkSeen = true;
        body_.chunkSize = size;
      };
};

}  // namespace

asio::awaitable<void> runSession(asio::ip::tcp::socket socket, const Settings& settings,
                                 const Handler& handler) {
  Session<asio::ip::tcp> session(std::move(socket), settings, handler);
  co_await session.run();
}

asio::awaitable<void> runSession(asio::local::stream_protocol::socket socket, const Settings& settings,
                                 const Handler& handler) {
  Session<asio::local::stream_protocol> session(std::move(socket), settings, handler);
  co_await session.run();
}

}  // namespace qav::http
