# Voice activity, session loop, audio frame path and the end-to-end runs.
set(_vad_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/vad_fixtures)
tarnwell_fixture_models(tarnwell_vad_fixtures ${_vad_fixture_dir}
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/make_vad_models.py
  v4_echo v5_echo v5_short v5_no_state v5_empty v5_int v5_sr)

tarnwell_test(vad_test SOURCES tests/vad_test.cpp LIBS tarnwell_audio)
add_dependencies(vad_test tarnwell_vad_fixtures)
target_compile_definitions(vad_test PRIVATE VAD_FIXTURE_DIR="${_vad_fixture_dir}")

tarnwell_test(audio_path_test SOURCES tests/audio_path_test.cpp LIBS tarnwell_session nlohmann_json::nlohmann_json)
tarnwell_test(rolling_buffer_test SOURCES tests/rolling_buffer_test.cpp LIBS tarnwell_session)
tarnwell_test(session_server_test USES_BINARY SOURCES tests/session_server_test.cpp LIBS nlohmann_json::nlohmann_json Boost::boost Threads::Threads)
tarnwell_test(e2e_speech_test USES_BINARY SOURCES tests/e2e_speech_test.cpp LIBS nlohmann_json::nlohmann_json Boost::boost Threads::Threads)
include(${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/eot_fixtures.cmake)
add_dependencies(e2e_speech_test tarnwell_eot_fixtures)
target_compile_definitions(e2e_speech_test PRIVATE EOT_FIXTURE_DIR="${TARNWELL_EOT_FIXTURE_DIR}")
tarnwell_test(control_plane_test USES_BINARY SOURCES tests/control_plane_test.cpp LIBS nlohmann_json::nlohmann_json Boost::boost Threads::Threads)
