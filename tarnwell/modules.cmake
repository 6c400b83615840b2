# The libraries behind tarnwell, in dependency order.
tarnwell_module(base
  SOURCES src/log.cpp src/log_filter.cpp src/error.cpp src/runtime.cpp
  DEPS Boost::boost Threads::Threads)
find_package(ICU REQUIRED COMPONENTS uc)
tarnwell_module(messages
  SOURCES src/messages.cpp src/messages_send.cpp
  DEPS tarnwell_base ICU::uc)
tarnwell_module(features
  SOURCES src/mel.cpp src/denoise.cpp
  DEPS tarnwell_base PkgConfig::FFTW3F Eigen3::Eigen)
# Features and denoiser round every single-precision product on its own.
set_source_files_properties(src/mel.cpp src/denoise.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
# The two ONNX models and the one ONNX Runtime environment they share (its log
# records are forwarded into the JSON log).
tarnwell_module(models
  SOURCES src/ort_env.cpp src/vad.cpp src/eot.cpp
  DEPS tarnwell_features onnxruntime)
# The stub's energy rule rounds every single-precision square on its own.
set_source_files_properties(src/vad.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
tarnwell_module(session
  SOURCES src/session.cpp src/audio_path.cpp
  DEPS tarnwell_messages tarnwell_models tarnwell_http)
tarnwell_module(http
  SOURCES src/http_server.cpp
  DEPS tarnwell_base)
tarnwell_module(app
  SOURCES src/app.cpp src/config.cpp src/watchdog.cpp
  DEPS tarnwell_session tarnwell_http)
