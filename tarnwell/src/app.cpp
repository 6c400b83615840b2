#include "app.h"

#include "app_state.h"
#include "config.h"
#include "denoise.h"
#include "eot.h"
#include "error.h"
#include "http_server.h"
#include "log.h"
#include "runtime.h"
#include "session.h"
#include "vad.h"
#include "watchdog.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace tarnwell {

namespace {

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

  boost::asio::co_spawn(runtime.io(), parent_watchdog(), boost::asio::detached);

  BlockingPool& blocking = runtime.blocking();
  SessionRunner runner = [state, &blocking](WebSocket ws) {
    return run_session(std::move(ws), state, blocking);
  };

  log::info(kTargetMain, "tarnwell listening on 127.0.0.1:" + std::to_string(port));
  Listener listener = open_listener(runtime.io(), port);

  // Connections are spread over the workers in turn and stay on their
  // worker's thread, except that every WebSocket session moves to the first
  // worker: all audio work is serialised by the session map's lock, so
  // running it on one thread costs no parallelism and saves a thread wake-up
  // for every hand-over of the lock.
  ConnectionPlacement place{[&runtime]() -> boost::asio::io_context& { return runtime.next_io(); },
                            &runtime.io()};
  boost::asio::co_spawn(runtime.io(), serve(listener, std::move(runner), std::move(place)),
                        boost::asio::use_future)
      .get();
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
