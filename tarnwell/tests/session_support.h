// Test support for the audio WebSocket: a real `tarnwell` process with its
// log in a file, a WebSocket client with time-outs on every read, and PCM
// helpers.
#pragma once

#include "child_process.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace session_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string temp_dir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("tarnwell-" + tag + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// One `tarnwell` process on a free loopback port. Standard output goes to a
// file so that a long run never blocks on a full pipe.
struct ServerOptions {
  std::string vad_path = "/nonexistent/silero_vad.onnx";  // stub
  std::optional<std::string> vad_version;
  std::string eot_path = "/nonexistent/smart_turn_v3.onnx";  // stub: 0.7
  std::map<std::string, std::string> env;                    // further variables
};

class Server {
 public:
  using Options = ServerOptions;

  Server() : Server(Options{}) {}
  explicit Server(Options options) : options_(std::move(options)), dir_(temp_dir("server")) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (start()) return;
      process_.reset();
    }
    throw std::runtime_error("tarnwell did not start; log:\n" + log());
  }

  ~Server() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  int port() const { return port_; }
  std::string log() const { return read_file(dir_ + "/stdout.log"); }

  // Waits until the log holds `needle` `count` times.
  bool wait_for_log(const std::string& needle, std::size_t count = 1,
                    std::chrono::milliseconds timeout = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (count_in_log(needle) >= count) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::size_t count_in_log(const std::string& needle) const {
    const std::string text = log();
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
  }

 private:
  bool start() {
    port_ = testing_support::free_port();
    std::map<std::string, std::optional<std::string>> env{
        {"TARNWELL_PORT", std::to_string(port_)},          {"VAD_MODEL_PATH", options_.vad_path},
        {"VAD_MODEL_VERSION", options_.vad_version},       {"EOT_MODEL_PATH", options_.eot_path},
        {"DENOISE_MODEL_DIR", dir_ + "/no-deepfilternet"}, {"TARNWELL_LOG", std::nullopt},
    };
    for (const auto& [name, value] : options_.env) env[name] = value;
    const std::string out = dir_ + "/stdout.log";
    std::filesystem::remove(out);
    process_ = std::make_unique<testing_support::ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>\"$2\"", TARNWELL_BINARY, out,
                                 dir_ + "/stderr.log"},
        env);
    if (!wait_for_log("tarnwell listening on", 1, 60s)) return false;
    // The line comes before the socket exists: wait until it accepts (a
    // word on standard error means it never will, e.g. the port was taken
    // meanwhile).
    return testing_support::wait_until_accepting(port_, 30s,
                                                 [this] { return !read_file(dir_ + "/stderr.log").empty(); });
  }

  Options options_;
  std::string dir_;
  int port_ = 0;
  std::unique_ptr<testing_support::ChildProcess> process_;
};

// A WebSocket client of "/ws/audio-stream". Reads time out instead of
// hanging; writes are synchronous.
class Client {
 public:
  struct Message {
    boost::system::error_code error;  // set when the connection ended or failed
    bool text = false;
    std::string data;
    nlohmann::json json() const { return nlohmann::json::parse(data); }
  };

  explicit Client(int port, const std::string& target = "/ws/audio-stream") : ws_(io_) {
    auto& tcp = beast::get_lowest_layer(ws_);
    tcp.connect(
        asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)));
    // Small messages back to back (audio, then a marker) must not wait for
    // delayed acknowledgements.
    tcp.socket().set_option(asio::ip::tcp::no_delay(true));
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs_;
    });
    ws_.handshake("127.0.0.1:" + std::to_string(port), target);
  }

  void send_text(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  void send_json(const nlohmann::json& value) { send_text(value.dump()); }
  void send_binary(std::span<const unsigned char> bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes.data(), bytes.size()));
  }
  void ping() { ws_.ping({}); }
  int pongs() const { return pongs_; }

  Message read(std::chrono::milliseconds timeout = 60s) {
    Message message;
    bool done = false;
    buffer_.consume(buffer_.size());
    ws_.async_read(buffer_, [&](boost::system::error_code ec, std::size_t) {
      message.error = ec;
      done = true;
    });
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
      beast::get_lowest_layer(ws_).socket().close();
      io_.restart();
      io_.run();
      message.error = asio::error::timed_out;
      return message;
    }
    if (!message.error) {
      message.text = ws_.got_text();
      message.data = beast::buffers_to_string(buffer_.data());
    }
    return message;
  }

  // Reads one text message and parses it; throws when none comes.
  nlohmann::json read_json(std::chrono::milliseconds timeout = 60s) {
    Message m = read(timeout);
    if (m.error) throw std::runtime_error("read failed: " + m.error.message());
    return m.json();
  }

  void close() { ws_.close(websocket::close_code::normal); }
  void drop() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Raw bytes on the TCP connection (for frames the client API refuses to
  // build, such as text that is not UTF-8).
  void write_raw(std::span<const unsigned char> bytes) {
    asio::write(beast::get_lowest_layer(ws_).socket(), asio::buffer(bytes.data(), bytes.size()));
  }

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  int pongs_ = 0;
};

// 16-bit little-endian PCM.
inline std::vector<unsigned char> pcm_bytes(std::span<const std::int16_t> samples) {
  std::vector<unsigned char> out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    out[2 * i] = static_cast<unsigned char>(v & 0xff);
    out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
  }
  return out;
}

inline std::vector<unsigned char> constant_pcm(std::size_t samples, std::int16_t value) {
  std::vector<std::int16_t> s(samples, value);
  return pcm_bytes(s);
}

// The programs that make speech: where the build found them (TARNWELL_ESPEAK_NG,
// TARNWELL_SOX; empty when it did not), else the first on PATH. Homebrew puts
// them under its own prefix, Debian in /usr/bin.
#ifndef TARNWELL_ESPEAK_NG
#define TARNWELL_ESPEAK_NG ""
#endif
#ifndef TARNWELL_SOX
#define TARNWELL_SOX ""
#endif

inline const std::string& espeak_ng_program() {
  static const std::string path = testing_support::find_program(TARNWELL_ESPEAK_NG, "espeak-ng");
  return path;
}
inline const std::string& sox_program() {
  static const std::string path = testing_support::find_program(TARNWELL_SOX, "sox");
  return path;
}

// Why speak() cannot run here (the programs it needs that are missing), or
// none when it can. Tests skip with this text.
inline std::optional<std::string> missing_speech_programs() {
  std::string missing;
  if (espeak_ng_program().empty()) missing += "espeak-ng";
  if (sox_program().empty()) missing += missing.empty() ? "sox" : " and sox";
  if (missing.empty()) return std::nullopt;
  return missing + " not found (neither where the build looked nor on PATH): the speech tests run " +
         "espeak-ng and sox; scripts/setup.sh installs both";
}

// A sentence spoken by espeak-ng, as 16 kHz mono 16-bit with its leading and
// trailing silence trimmed. Throws when a program is missing or fails.
inline std::vector<std::int16_t> speak(const std::string& dir, int index, const std::string& text) {
  if (const auto why = missing_speech_programs()) throw std::runtime_error(*why);
  const std::string wav = dir + "/s" + std::to_string(index) + ".wav";
  const std::string raw = dir + "/s" + std::to_string(index) + ".raw";
  auto r = testing_support::run({espeak_ng_program(), "-v", "en", "-w", wav, text});
  if (!r.exit.exited || r.exit.code != 0) throw std::runtime_error("espeak-ng failed: " + r.err);
  r = testing_support::run({sox_program(),    wav,  "-r",   "16000", "-c",      "1", "-b",   "16", "-e",
                            "signed-integer", "-t", "raw",  raw,     "silence", "1", "0.02", "1%", "reverse",
                            "silence",        "1",  "0.02", "1%",    "reverse"});
  if (!r.exit.exited || r.exit.code != 0) throw std::runtime_error("sox failed: " + r.err);
  const std::string bytes = read_file(raw);
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                       (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

}  // namespace session_support
