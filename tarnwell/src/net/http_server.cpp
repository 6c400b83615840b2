#include "net/http_server.h"

#include "base/error.h"
#include "base/log.h"
#include "base/text.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarnwell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr auto kAwait = net::as_tuple(net::use_awaitable);

// ---- responses ---------------------------------------------------------------

using Response = http::response<http::string_body>;

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date() {
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[static_cast<std::size_t>(tm.tm_wday)], tm.tm_mday,
                kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// A final response: the given headers, then content-length and date. A HEAD
// response keeps the content-length of the body it leaves out.
Response make_response(const http::request_header<>& req, http::status status,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> headers,
                       std::string_view body = {}) {
  Response res;
  res.version(req.version());
  res.result(status);
  for (const auto& [name, value] : headers) res.insert(name, value);
  res.insert("content-length", std::to_string(body.size()));
  res.insert("date", http_date());
  if (req.method() != http::verb::head) res.body().assign(body.data(), body.size());
  return res;
}

// A response to a request that could not be read; the connection closes after it.
Response make_error_response(http::status status) {
  Response res;
  res.version(11);
  res.result(status);
  res.insert("connection", "close");
  res.insert("content-length", "0");
  res.insert("date", http_date());
  return res;
}

// ---- routing -------------------------------------------------------------------

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The path of a request target: origin form up to the query; the absolute
// form's path (or "/"); anything else as it stands, which matches no route.
std::string_view target_path(std::string_view target) {
  if (target.empty() || target.front() != '/') {
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return target;
    const auto path_start = target.find('/', scheme_end + 3);
    if (path_start == std::string_view::npos) return "/";
    target.remove_prefix(path_start);
  }
  return target.substr(0, target.find('?'));
}

std::string_view first_value(const http::request_header<>& req, http::field name, bool& present) {
  const auto it = req.find(name);
  present = it != req.end();
  return present ? std::string_view(it->value().data(), it->value().size()) : std::string_view{};
}

struct Routed {
  std::optional<Response> response;
  std::string websocket_key;  // set when the request passed every upgrade check
};

Routed reject_upgrade(const http::request_header<>& req, http::status status, std::string_view body,
                      std::string_view rejection_type) {
  log::event(log::Level::Trace, kTargetHttp, "rejecting request",
             {{"status", static_cast<unsigned>(status)}, {"body", body}, {"rejection_type", rejection_type}});
  return {make_response(req, status, {{"content-type", kTextPlain}}, body), {}};
}

Routed ws_handler(const http::request_header<>& req) {
  if (req.method() != http::verb::get) {
    return reject_upgrade(req, http::status::method_not_allowed, "Request method must be `GET`",
                          "method_not_get");
  }
  bool present = false;
  const std::string_view connection = first_value(req, http::field::connection, present);
  if (!present || !text::is_valid_utf8(connection) ||
      ascii_lower(connection).find("upgrade") == std::string::npos) {
    return reject_upgrade(req, http::status::bad_request, "Connection header did not include 'upgrade'",
                          "invalid_connection_header");
  }
  const std::string_view upgrade = first_value(req, http::field::upgrade, present);
  if (!present || !beast::iequals(upgrade, "websocket")) {
    return reject_upgrade(req, http::status::bad_request, "`Upgrade` header did not include 'websocket'",
                          "invalid_upgrade_header");
  }
  const std::string_view version = first_value(req, http::field::sec_websocket_version, present);
  if (!present || version != "13") {
    return reject_upgrade(req, http::status::bad_request,
                          "`Sec-WebSocket-Version` header did not include '13'",
                          "invalid_websocket_version_header");
  }
  const std::string_view key = first_value(req, http::field::sec_websocket_key, present);
  if (!present) {
    return reject_upgrade(req, http::status::bad_request, "`Sec-WebSocket-Key` header missing",
                          "websocket_key_header_missing");
  }
  // Only an HTTP/1.1 connection can be handed over to another protocol.
  if (req.version() != 11) {
    return reject_upgrade(req, http::status::upgrade_required,
                          "WebSocket request couldn't be upgraded since no upgrade state was present",
                          "connection_not_upgradable");
  }
  return {std::nullopt, std::string(key)};
}

Routed route(const http::request_header<>& req) {
  const std::string_view path = target_path(std::string_view(req.target().data(), req.target().size()));
  const bool get_or_head = req.method() == http::verb::get || req.method() == http::verb::head;
  if (path == kHealthPath || path == kAudioStreamPath) {
    if (!get_or_head) {
      return {make_response(req, http::status::method_not_allowed, {{"allow", "GET,HEAD"}}), {}};
    }
    if (path == kAudioStreamPath) return ws_handler(req);
    return {make_response(req, http::status::ok, {{"content-type", "application/json"}}, kHealthBody), {}};
  }
  return {make_response(req, http::status::not_found, {}), {}};
}

// ---- one connection --------------------------------------------------------------

// Whether the connection opened the way an HTTP/2 client does; the parser
// stops at the version of that line.
bool is_h2_preface(const beast::flat_buffer& buffer) {
  static constexpr std::string_view kPreface = "PRI * HTTP/2.0";
  const auto data = buffer.cdata();
  const std::string_view received(static_cast<const char*>(data.data()), data.size());
  return received.substr(0, kPreface.size()) == kPreface;
}

// Ends the connection after the last response. Input the client still sends
// is read and dropped for a moment first: closing a socket with unread input
// resets the connection, and the client could lose the response with it.
net::awaitable<void> close_connection(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(std::chrono::seconds(1));
  char scratch[4096];
  for (std::size_t dropped = 0; dropped < 64 * 1024;) {
    auto [ec, n] = co_await stream.async_read_some(net::buffer(scratch), kAwait);
    if (ec) break;
    dropped += n;
  }
  stream.socket().close(ignored);
}

// A request that could not be parsed (as opposed to a connection that ended
// or failed).
bool is_parse_error(const beast::error_code& ec) {
  static const auto& http_category = beast::error_code(http::error::end_of_stream).category();
  return ec.category() == http_category && ec != http::error::end_of_stream &&
         ec != http::error::partial_message;
}

// What an upgraded connection needs: the session to run, and where it lives.
struct ConnectionTarget {
  ConnectionRunner run_connection;
  ContextBalancer* homes = nullptr;
};

// The normal ends of a connection, which say nothing.
bool ordinary_end(const boost::system::error_code& ec) {
  return ec == net::error::operation_aborted || ec == net::error::eof ||
         ec == beast::websocket::error::closed || ec == http::error::end_of_stream ||
         ec == net::error::connection_reset || ec == net::error::broken_pipe;
}

// The completion of a connection task: an exception ends that connection
// only, and is logged where the default filter does not show it.
void connection_task_ended(std::exception_ptr failure) {
  if (!failure) return;
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    if (ordinary_end(e.code())) return;
    what = e.what();
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log::event(log::Level::Debug, kTargetHttp, "connection task failed", {{"error", what}});
}

// The 101: exactly these headers and no body.
http::response<http::empty_body> switching_protocols(std::string_view key) {
  http::response<http::empty_body> res;
  res.version(11);
  res.result(http::status::switching_protocols);
  res.insert("connection", "upgrade");
  res.insert("upgrade", "websocket");
  res.insert("sec-websocket-accept", websocket_accept(key));
  return res;
}

// The connection on its home context: the WebSocket opened over it, then the
// session, which ends the connection. The lease keeps the connection's place
// there until then.
net::awaitable<void> open_connection(tcp::socket socket, beast::flat_buffer pending,
                                     [[maybe_unused]] ContextBalancer::Lease lease,
                                     std::shared_ptr<const ConnectionTarget> target) {
  WebSocket ws(std::move(socket));
  const beast::error_code ec = co_await open_websocket(ws, pending);
  if (ec) co_return;
  co_await target->run_connection(std::move(ws));
}

// Moves an open socket to another context: the same connection, now served
// by that context's thread. Null when the connection is already gone.
std::optional<tcp::socket> rehome(tcp::socket& socket, net::io_context& home) {
  boost::system::error_code ec;
  const tcp protocol = socket.local_endpoint(ec).protocol();
  if (ec) return std::nullopt;
  const tcp::socket::native_handle_type fd = socket.release(ec);
  if (ec) return std::nullopt;
  tcp::socket moved(home);
  moved.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  return moved;
}

// The upgrade, once the request passed every check: the 101 is written here,
// on the HTTP side, whatever the connection's future home is busy with; then
// the connection moves to its home and the session runs there in a task of
// its own.
net::awaitable<void> upgrade(beast::tcp_stream stream, beast::flat_buffer pending, std::string key,
                             std::shared_ptr<const ConnectionTarget> target) {
  http::response<http::empty_body> res = switching_protocols(key);
  auto [ec, n] = co_await http::async_write(stream, res, kAwait);
  if (ec) co_return;  // the client went away: no session
  tcp::socket socket = stream.release_socket();
  ContextBalancer::Lease lease;
  if (target->homes != nullptr) lease = target->homes->acquire();
  net::execution_context& here = net::query(socket.get_executor(), net::execution::context);
  if (lease.context() == nullptr || lease.context() == &here) {
    co_return co_await open_connection(std::move(socket), std::move(pending), std::move(lease),
                                       std::move(target));
  }
  net::io_context& home = *lease.context();
  std::optional<tcp::socket> moved = rehome(socket, home);
  if (!moved) co_return;
  net::co_spawn(home,
                open_connection(std::move(*moved), std::move(pending), std::move(lease), std::move(target)),
                connection_task_ended);
}

net::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const ConnectionTarget> target) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(1024 * 1024);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kAwait);
    if (ec) {
      // The response is a named local (the GCC 12 note in runtime.h).
      std::optional<http::status> answer;
      if (ec == http::error::bad_version && is_h2_preface(buffer)) {
        // An HTTP/2 client's opening gets no answer.
      } else if (ec == http::error::header_limit) {
        answer = http::status::request_header_fields_too_large;
      } else if (is_parse_error(ec)) {
        answer = http::status::bad_request;
      }
      if (answer) {
        auto error_response = make_error_response(*answer);
        co_await http::async_write(stream, error_response, kAwait);
      }
      co_await close_connection(stream);
      co_return;
    }
    // The parser accepts HTTP/1.0 and HTTP/1.1 only.
    const http::request_header<>& req = parser.get().base();

    Routed routed = route(req);
    if (!routed.response) {
      co_return co_await upgrade(std::move(stream), std::move(buffer), std::move(routed.websocket_key),
                                 std::move(target));
    }

    // A body the client holds back for a "100 Continue" is never asked for:
    // such a connection is not kept.
    const bool has_body = !parser.is_done();
    const bool expects_continue = beast::iequals(req[http::field::expect], "100-continue");
    const bool keep_alive = parser.get().keep_alive() && !(has_body && expects_continue);
    Response& res = *routed.response;
    if (!keep_alive) {
      if (req.version() == 11) res.insert("connection", "close");
    } else if (req.version() == 10) {
      res.insert("connection", "keep-alive");
    }
    auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
    if (wec || !keep_alive) {
      co_await close_connection(stream);
      co_return;
    }

    // Skip the request's body before reading the next request.
    char scratch[8192];
    while (!parser.is_done()) {
      parser.get().body().data = scratch;
      parser.get().body().size = sizeof scratch;
      auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kAwait);
      if (bec == http::error::need_buffer) continue;
      if (bec) {
        co_await close_connection(stream);
        co_return;
      }
    }
  }
}

bool skipped_accept_error(const boost::system::error_code& ec) {
  return ec == net::error::connection_refused || ec == net::error::connection_aborted ||
         ec == net::error::connection_reset;
}

std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error(ec.value()).what();
  return ec.message();
}

}  // namespace

// ---- public ------------------------------------------------------------------------

std::uint16_t Listener::port() const {
  boost::system::error_code ec;
  const auto endpoint = acceptor_.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

Listener open_listener(net::io_context& io, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw os_error(errno);
  auto fail = [fd](int err) {
    ::close(fd);
    return os_error(err);
  };
  const int one = 1;
#ifdef SO_NOSIGPIPE
  if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) != 0) throw fail(errno);
#endif
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw fail(errno);
  const int fd_flags = ::fcntl(fd, F_GETFD);
  if (fd_flags < 0 || ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0) throw fail(errno);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) throw fail(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) throw fail(errno);
  if (::listen(fd, 128) != 0) throw fail(errno);

  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.assign(tcp::v4(), fd, ec);
  if (ec) throw fail(ec.value());
  return Listener(std::move(acceptor));
}

net::awaitable<void> serve(Listener& listener, ConnectionRunner run_connection, ConnectionPlacement place) {
  auto target =
      std::make_shared<const ConnectionTarget>(ConnectionTarget{std::move(run_connection), place.websockets});
  auto& acceptor = listener.acceptor();
  net::any_io_executor executor;
  for (;;) {
    // A context run by one thread needs no strand: everything of the
    // connection already runs on that thread, one handler at a time.
    executor = place.next ? net::any_io_executor(place.next().get_executor())
                          : net::any_io_executor(net::make_strand(acceptor.get_executor()));
    auto [ec, socket] = co_await acceptor.async_accept(executor, kAwait);
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
      if (skipped_accept_error(ec)) continue;
      log::error(kTargetHttp, "accept error: " + error_text(ec));
      net::steady_timer pause(co_await net::this_coro::executor, std::chrono::seconds(1));
      co_await pause.async_wait(kAwait);
      continue;
    }
    // A failure inside one connection, the session included, ends only that
    // connection.
    net::co_spawn(executor, serve_connection(std::move(socket), target), connection_task_ended);
  }
}

}  // namespace tarnwell
