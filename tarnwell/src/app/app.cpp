#include "app/app.h"

#include "session/app_state.h"
#include "app/config.h"
#include "audio/denoise.h"
#include "audio/eot.h"
#include "base/error.h"
#include "net/http_server.h"
#include "base/log.h"
#include "base/runtime.h"
#include "session/connection.h"
#include "session/session_map.h"
#include "audio/vad.h"
#include "app/watchdog.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace tarnwell {

namespace {

namespace net = boost::asio;

constexpr const char* kDefaultPort = "9001";
constexpr const char* kDefaultVadModelPath = "models/silero_vad.onnx";
constexpr const char* kDefaultEotModelPath = "models/smart_turn_v3.onnx";
constexpr const char* kDefaultDenoiseModelDir = "/app/models/deepfilternet";

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Start-up after the runtime and the logger: the port, the models, the
// parent watchdog, the routes, the listener, and then the accept loop, which
// never ends. Returns only by throwing a start-up error.
void async_main(Runtime& runtime) {
  const std::uint16_t port = config::parse_port(config::env_text_or(config::kPortVar, kDefaultPort));

  log::info(kTargetMain, "Loading models...");
  const std::string vad_path = config::env_text_or(config::kVadModelPathVar, kDefaultVadModelPath);
  const std::string eot_path = config::env_text_or(config::kEotModelPathVar, kDefaultEotModelPath);
  const VadVersion version =
      config::selects_v5(config::env_text(config::kVadModelVersionVar)) ? VadVersion::V5 : VadVersion::V4;

  AppState state;
  state.vad = VadModel::load(vad_path, version);
  state.eot = EotModel::load(eot_path);
  state.denoiser = std::make_shared<SharedDenoiser>(
      Denoiser::create(config::env_text_or(config::kDenoiseModelDirVar, kDefaultDenoiseModelDir)));
  log::info(kTargetMain, "Models loaded");
  state.sessions = std::make_shared<SessionMap>();

  // With more than one worker, the first serves HTTP (the upgrades
  // included) and the watchdog and never runs audio, so that neither waits
  // behind a session's audio work; the others are the homes of the WebSocket
  // connections, each living on one thread for its whole life. One worker
  // does everything.
  net::io_context& control = runtime.io(0);
  std::vector<net::io_context*> homes;
  for (std::size_t i = runtime.workers() > 1 ? 1 : 0; i < runtime.workers(); ++i)
    homes.push_back(&runtime.io(i));
  ContextBalancer websockets(std::move(homes));

  net::co_spawn(control, parent_watchdog(), net::detached);

  BlockingPool& blocking = runtime.blocking();
  ConnectionRunner runner = [state, &blocking](WebSocket ws) {
    return run_session(std::move(ws), state, blocking);
  };

  // The accept loop runs on this thread, which does nothing else.
  net::io_context accept_io(1);
  log::info(kTargetMain, "tarnwell listening on 127.0.0.1:" + std::to_string(port));
  Listener listener = open_listener(accept_io, port);
  ConnectionPlacement place{[&control]() -> net::io_context& { return control; }, &websockets};
  std::exception_ptr failure;
  net::co_spawn(accept_io, serve(listener, std::move(runner), std::move(place)),
                [&failure](std::exception_ptr e) { failure = e; });
  accept_io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

int run_process() {
  std::size_t workers = 0;
  try {
    workers = config::worker_threads();
  } catch (const std::exception& e) {
    write_stderr(std::string(e.what()) + "\n");
    return kExitEarlyFailure;
  }
  std::unique_ptr<Runtime> runtime;
  try {
    runtime = std::make_unique<Runtime>(workers);
  } catch (const std::exception& e) {
    write_stderr(std::string("Failed building the Runtime: ") + e.what() + "\n");
    return kExitEarlyFailure;
  }

  try {
    const auto filter_text = config::env_text(config::kLogFilterVar);
    log::install(log::Filter::from_env_value(filter_text ? filter_text->c_str() : nullptr));
  } catch (const std::exception& e) {
    write_stderr(std::string("Unable to install global subscriber: ") + e.what() + "\n");
    return kExitEarlyFailure;
  }

  try {
    async_main(*runtime);
  } catch (const std::exception& e) {
    runtime.reset();  // stops the workers (and with them the watchdog) first
    write_stderr(format_error_report(e));
    return kExitStartupError;
  }
  return 0;
}

}  // namespace tarnwell
