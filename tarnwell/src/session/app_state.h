// The shared state handed to every request handler and WebSocket connection.
#pragma once

#include <memory>

namespace tarnwell {

class VadModel;        // audio/vad.h
class EotModel;        // audio/eot.h
class SharedDenoiser;  // audio/denoise.h: the one Denoiser behind its blocking mutex
class SessionMap;      // session/session_map.h

// Four shared handles, built once at start-up and never changed; copies only
// share the objects behind them.
struct AppState {
  std::shared_ptr<VadModel> vad;
  std::shared_ptr<EotModel> eot;
  std::shared_ptr<SharedDenoiser> denoiser;
  std::shared_ptr<SessionMap> sessions;
};

}  // namespace tarnwell
