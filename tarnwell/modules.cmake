# The libraries behind tarnwell, in dependency order.
tarnwell_module(base
  SOURCES src/log.cpp src/log_filter.cpp src/error.cpp src/ort_env.cpp src/runtime.cpp
  DEPS Boost::boost Threads::Threads onnxruntime)
find_package(ICU REQUIRED COMPONENTS uc)
tarnwell_module(messages
  SOURCES src/messages.cpp src/messages_send.cpp
  DEPS tarnwell_base ICU::uc)
tarnwell_module(features
  SOURCES src/mel.cpp src/eot.cpp src/denoise.cpp
  DEPS tarnwell_base PkgConfig::FFTW3F Eigen3::Eigen)
tarnwell_module(vad
  SOURCES src/vad.cpp
  DEPS tarnwell_base)
tarnwell_module(session
  SOURCES src/session.cpp src/audio_path.cpp
  DEPS tarnwell_messages tarnwell_features tarnwell_vad tarnwell_http)
tarnwell_module(http
  SOURCES src/http_server.cpp
  DEPS tarnwell_base)
tarnwell_module(app
  SOURCES src/app.cpp src/config.cpp src/watchdog.cpp
  DEPS tarnwell_session tarnwell_http)
