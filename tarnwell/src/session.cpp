#include "session.h"

#include "audio_path.h"
#include "denoise.h"
#include "eot.h"
#include "http_server.h"
#include "log.h"
#include "outbound_send.h"
#include "runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace tarnwell {

// ---- rolling buffer -----------------------------------------------------------

void RollingBuffer::append(std::span<const float> samples, std::uint64_t limit) {
  if (samples.size() >= limit) {
    // The message alone fills the buffer: keep its newest `limit` samples.
    const auto keep = static_cast<std::size_t>(limit);
    data_.assign(samples.end() - static_cast<std::ptrdiff_t>(keep), samples.end());
    start_ = 0;
    return;
  }
  // From here on samples.size() < limit, so the drop below is shorter than
  // what is kept now.
  const std::uint64_t total = std::uint64_t{size()} + samples.size();
  if (total > limit) start_ += static_cast<std::size_t>(total - limit);
  if (start_ > 0 && start_ >= size()) {
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  data_.insert(data_.end(), samples.begin(), samples.end());
}

// ---- sessions -------------------------------------------------------------------

SessionState::SessionState(std::uint32_t rate) : sample_rate(rate) {
  audio.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(audio_limit(), kMaxReservedAudioSamples)));
  pending.reserve(kReservedPendingSamples);
}

boost::asio::awaitable<void> SessionMap::insert(const std::string& id, std::unique_ptr<SessionState>&& state) {
  std::unique_ptr<SessionState> replaced;  // dropped after the lock is released
  AsyncMutexGuard guard = co_await mutex_.lock();
  replaced = std::exchange(entries_[id], std::move(state));
  guard.unlock();
}

boost::asio::awaitable<void> SessionMap::remove(const std::string& id) {
  std::unique_ptr<SessionState> removed;
  AsyncMutexGuard guard = co_await mutex_.lock();
  const auto it = entries_.find(id);
  if (it != entries_.end()) {
    removed = std::move(it->second);
    entries_.erase(it);
  }
  guard.unlock();
}

// ---- one connection ---------------------------------------------------------------

namespace {

// The audio path bound to the shared models and this connection's socket.
class ConnectionEnv final : public AudioPathEnv {
 public:
  ConnectionEnv(WebSocket& socket, const AppState& state, BlockingPool& blocking)
      : socket_(socket), state_(state), blocking_(blocking) {}

  void denoise(std::span<float> samples) override { denoise_frame(*state_.denoiser, samples); }

  VadResult speech_probability(std::span<const float> frame, VadRecurrentState& vad_state) override {
    return state_.vad->speech_probability(frame, vad_state);
  }

  boost::asio::awaitable<void> send(const OutboundMsg& msg) override {
    co_await send_outbound(socket_, msg);  // a failed send is dropped
  }

  boost::asio::awaitable<std::optional<float>> predict_end_of_turn(std::vector<float> audio) override {
    auto job = [audio = std::move(audio), model = state_.eot]() mutable {
      return eot_predict(std::move(audio), std::move(model));
    };
    // The result comes back on this connection's own executor.
    const JoinResult<float> outcome = co_await spawn_blocking(blocking_, std::move(job));
    std::optional<float> p;  // any failure: no probability
    if (outcome) p = *outcome;
    co_return p;
  }

 private:
  WebSocket& socket_;
  const AppState& state_;
  BlockingPool& blocking_;
};

// Buffers above this are released after their message, so that one large
// message does not pin its memory for the rest of the connection.
constexpr std::size_t kKeptReadBuffer = 1 << 20;

// What one text message asks of the connection loop: parsed, logged and
// prepared here, outside any coroutine, so that the loop only awaits.
struct ControlAction {
  enum class Kind { Reply, Start, End } kind = Kind::Reply;
  std::string id;
  std::unique_ptr<SessionState> fresh;
  std::optional<OutboundMsg> reply;
};

ControlAction plan_control(std::string_view text) {
  ControlAction action;
  const ParseResult parsed = parse_inbound_msg(text);
  if (!parsed) {
    const std::string display = parsed.error().display();
    log::warn(kTargetMain, "bad control message", {{"error", display}});
    action.reply = ErrorMsg{"bad control message: " + display};
    return action;
  }
  const auto& msg = *parsed;
  if (const auto* start = std::get_if<SessionStart>(&msg)) {
    log::info(kTargetMain, "session_start",
              {{"session_id", start->session_id}, {"sample_rate", start->sample_rate}});
    action.kind = ControlAction::Kind::Start;
    action.id = start->session_id;
    // A fresh session starts from a zero recurrent state of its own, so no
    // other session's voice-activity state is touched here.
    action.fresh = std::make_unique<SessionState>(start->sample_rate);
    action.reply = Ack{start->session_id};
    return action;
  }
  const auto& end = std::get<SessionEnd>(msg);
  log::info(kTargetMain, "session_end", {{"session_id", end.session_id}});
  action.kind = ControlAction::Kind::End;
  action.id = end.session_id;
  return action;
}

// The end of a connection for the shared sessions: its current session goes.
boost::asio::awaitable<void> end_connection(std::shared_ptr<SessionMap> sessions,
                                            std::optional<std::string> current_session) {
  if (current_session) co_await sessions->remove(*current_session);
  log::info(kTargetMain, "websocket closed");
}

}  // namespace

// Coroutine bodies here keep their locals at function scope and await only
// on named values (the GCC 12 note in runtime.h).
boost::asio::awaitable<void> run_session(WebSocket socket, AppState state, BlockingPool& blocking) {
  log::info(kTargetMain, "new websocket connection");

  std::optional<std::string> current_session;
  ConnectionEnv env(socket, state, blocking);
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  ControlAction action;
  std::span<const unsigned char> payload;

  // A close frame ends the connection for the sessions as soon as it is
  // read. The read that meets it returns only after the close reply and the
  // end of the TCP connection, up to kCloseGrace later; meanwhile the
  // session must not stay in the map, nor may a late removal take a session
  // of the same id that a new connection has started since.
  bool ended = false;
  std::function<void()> on_close = [&] {
    ended = true;
    boost::asio::co_spawn(socket.get_executor(),
                          end_connection(state.sessions, std::exchange(current_session, std::nullopt)),
                          boost::asio::detached);
  };

  for (;;) {
    buffer.consume(buffer.size());
    if (buffer.capacity() > kKeptReadBuffer) buffer.shrink_to_fit();
    // Pings and pongs are answered inside the read; a close, a receive error
    // and the end of the stream all end the loop. There is no idle time-out.
    ec = co_await read_message(socket, buffer, on_close);
    if (ec) break;
    payload = {static_cast<const unsigned char*>(buffer.data().data()), buffer.size()};
    if (!socket.got_text()) {
      co_await handle_audio_frame(env, *state.sessions, current_session, payload);
      continue;
    }
    action = plan_control({reinterpret_cast<const char*>(payload.data()), payload.size()});
    if (action.kind == ControlAction::Kind::Start) {
      co_await state.sessions->insert(action.id, std::move(action.fresh));
      current_session = action.id;
    } else if (action.kind == ControlAction::Kind::End) {
      co_await state.sessions->remove(action.id);
      current_session.reset();
    }
    if (action.reply) co_await send_outbound(socket, *action.reply);  // a failed send is dropped
  }

  if (!ended) co_await end_connection(state.sessions, std::move(current_session));
}

}  // namespace tarnwell
