# The libraries behind tarnwell, in dependency order.
tarnwell_module(text
  SOURCES src/text.cpp)
tarnwell_module(base
  SOURCES src/log.cpp src/log_filter.cpp src/error.cpp src/runtime.cpp
  DEPS tarnwell_text Boost::boost Threads::Threads)
find_package(ICU REQUIRED COMPONENTS uc)
# Decimal to binary floating point (Debian libfast-float-dev, Homebrew fast_float).
find_package(FastFloat REQUIRED)
tarnwell_module(messages
  SOURCES src/message_types.cpp src/messages.cpp src/json_scanner.cpp src/messages_render.cpp src/messages_write.cpp
          src/messages_clock.cpp src/number_text.cpp
  DEPS tarnwell_text ICU::uc FastFloat::fast_float)
tarnwell_module(features
  SOURCES src/mel.cpp src/denoise.cpp
  DEPS tarnwell_base PkgConfig::FFTW3F Eigen3::Eigen)
# The two ONNX models, the one ONNX Runtime environment they share (its log
# records are forwarded into the JSON log) and the session plumbing both use.
tarnwell_module(models
  SOURCES src/ort_env.cpp src/model_session.cpp src/vad.cpp src/eot.cpp
  DEPS tarnwell_features onnxruntime)
tarnwell_module(session
  SOURCES src/session_map.cpp src/rolling_buffer.cpp src/audio_path.cpp src/connection.cpp
  DEPS tarnwell_messages tarnwell_models tarnwell_http)
# SHA-1 and Base64 of the WebSocket accept value come from OpenSSL's libcrypto.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
tarnwell_module(http
  SOURCES src/http_server.cpp src/websocket.cpp
  DEPS tarnwell_base tarnwell_messages OpenSSL::Crypto)
tarnwell_module(app
  SOURCES src/app.cpp src/config.cpp src/watchdog.cpp
  DEPS tarnwell_session tarnwell_http)
