// The session loop through the real server with real WebSocket clients:
// control messages, sessions shared between connections, clean-up on close,
// and what ends a connection. The voice-activity and end-of-turn models run
// as stubs, so loud frames are speech and silent frames are not.
#include "session_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace session_support;
using nlohmann::json;

const auto kLoud = constant_pcm(512, 3000);  // stub probability 1
const auto kSilent = constant_pcm(512, 0);   // stub probability 0

// The server's log line for a connection that has ended.
constexpr const char* kClosedLine = R"("message":"websocket closed")";

json start(const std::string& id, std::uint64_t rate = 16000) {
  return {{"type", "session_start"}, {"session_id", id}, {"sample_rate", rate}};
}
json end(const std::string& id) { return {{"type", "session_end"}, {"session_id", id}}; }

// Asserts that nothing is pending on `c`: a marker's "error" reply must be the
// very next message, since a connection answers its messages in order.
void expect_nothing_pending(Client& c) {
  c.send_text("marker");
  const json reply = c.read_json();
  EXPECT_EQ(reply["type"], "error") << reply.dump();
  EXPECT_EQ(reply["message"], "bad control message: expected value at line 1 column 1");
}

// A masked close frame (mask key 0) with code 1000, written below the client's
// own WebSocket layer so that the client neither waits for the reply nor
// closes its side of the TCP connection.
const std::vector<unsigned char> kCloseFrame{0x88, 0x82, 0, 0, 0, 0, 0x03, 0xe8};

// Waits (with a generous bound) until the server has closed `c`'s connection
// after a close frame, writing a byte at a time until the writes are refused.
// The server closes after its close grace, or at the first byte it reads
// after the close, whichever comes first; either way its side of the
// connection is over when this returns true.
bool closed_by_server(Client& c) {
  const std::vector<unsigned char> probe{0};
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      c.write_raw(probe);
    } catch (const boost::system::system_error&) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void send_frames(Client& c, const std::vector<unsigned char>& frame, int count) {
  for (int i = 0; i < count; ++i) c.send_binary(frame);
}

// The first audio of the process seeds the shared denoiser; digital silence
// turns it off for good, so the stub sees the samples as sent.
void prime_denoiser(int port) {
  Client c(port);
  c.send_json(start("prime"));
  ASSERT_EQ(c.read_json()["type"], "ack");
  c.send_binary(kSilent);
  expect_nothing_pending(c);
  c.send_json(end("prime"));
  c.close();
}

class SessionServer : public ::testing::Test {
 protected:
  void SetUp() override { prime_denoiser(server.port()); }
  Server server;
};

TEST_F(SessionServer, ControlMessagesAndReplies) {
  Client c(server.port());
  c.send_json(start("a"));
  auto ack = c.read();
  ASSERT_FALSE(ack.error);
  EXPECT_TRUE(ack.text);
  EXPECT_EQ(ack.data, R"({"type":"ack","session_id":"a"})");

  struct Bad {
    std::string text;
    std::string display;
  };
  const Bad bad[] = {
      {"{}", "missing field `type` at line 1 column 2"},
      {R"({"type":"session_start","session_id":"a"})", "missing field `sample_rate`"},
      {R"({"type":"session_start","session_id":"a","sample_rate":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& b : bad) {
    c.send_text(b.text);
    const json reply = c.read_json();
    EXPECT_EQ(reply, (json{{"type", "error"}, {"message", "bad control message: " + b.display}})) << b.text;
  }
  EXPECT_TRUE(server.wait_for_log(
      R"("message":"bad control message","error":"missing field `type` at line 1 column 2")"));

  // The current session survived the bad messages: audio still feeds "a".
  send_frames(c, kLoud, 3);
  EXPECT_EQ(c.read_json()["state"], "speech_start");
  send_frames(c, kSilent, 14);
  const json speech_end = c.read_json();
  EXPECT_EQ(speech_end["type"], "vad");
  EXPECT_EQ(speech_end["state"], "speech_end");
  const auto eot = c.read();
  ASSERT_FALSE(eot.error);
  EXPECT_NE(eot.data.find(R"("probability":0.7,)"), std::string::npos) << eot.data;
  EXPECT_GE(eot.json()["timestamp_ms"].get<std::uint64_t>(), speech_end["timestamp_ms"].get<std::uint64_t>());

  // "session_end" for an unknown id answers nothing and clears the current
  // session: later audio is ignored.
  c.send_json(end("nobody"));
  send_frames(c, kLoud, 3);
  expect_nothing_pending(c);
  EXPECT_TRUE(server.wait_for_log(R"("message":"session_end","session_id":"nobody")"));
}

TEST_F(SessionServer, AnyRateIsAcceptedAndHugeRatesDoNotExhaustMemory) {
  Client c(server.port());
  for (std::uint64_t rate : {0ull, 8000ull, 4294967295ull}) {
    const std::string id = "rate-" + std::to_string(rate);
    c.send_json(start(id, rate));
    EXPECT_EQ(c.read_json(), (json{{"type", "ack"}, {"session_id", id}}));
    send_frames(c, kLoud, 3);
    EXPECT_EQ(c.read_json()["state"], "speech_start") << rate;
  }
  // Many huge sessions at once stay cheap: each reserves a capped amount.
  for (int i = 0; i < 50; ++i) {
    c.send_json(start("huge-" + std::to_string(i), 4294967295ull));
    EXPECT_EQ(c.read_json()["type"], "ack");
  }
  EXPECT_TRUE(server.wait_for_log(R"("session_id":"rate-4294967295","sample_rate":4294967295)"));
  Client other(server.port());
  expect_nothing_pending(other);
}

TEST_F(SessionServer, OneConnectionCanHoldSeveralSessions) {
  Client c(server.port());
  c.send_json(start("a"));
  c.read_json();
  send_frames(c, kLoud, 2);
  c.send_json(start("b"));
  c.read_json();
  send_frames(c, kLoud, 2);  // feeds "b": two frames are not enough
  expect_nothing_pending(c);

  // "a" kept its two frames: a third one, from any connection feeding "a",
  // starts speech.
  Client d(server.port());
  d.send_json(start("b"));  // replaces "b" with a fresh state
  d.read_json();
  send_frames(c, kLoud, 2);
  expect_nothing_pending(c);  // fresh "b" has seen only two frames
  send_frames(d, kLoud, 1);
  EXPECT_EQ(d.read_json()["state"], "speech_start");
}

TEST_F(SessionServer, ConnectionsShareSessionsById) {
  Client one(server.port());
  Client two(server.port());
  one.send_json(start("a"));
  EXPECT_EQ(one.read_json()["type"], "ack");
  two.send_json(start("a"));
  EXPECT_EQ(two.read_json()["type"], "ack");

  // Both feed the one entry: two frames from one and one from two make three.
  send_frames(one, kLoud, 2);
  expect_nothing_pending(one);
  send_frames(two, kLoud, 1);
  EXPECT_EQ(two.read_json()["state"], "speech_start");

  // Another connection ends "a": one's audio is dropped from then on.
  Client three(server.port());
  three.send_json(end("a"));
  expect_nothing_pending(three);
  send_frames(one, kSilent, 20);
  expect_nothing_pending(one);

  // A fourth connection starts "a" again; one's audio feeds the new entry.
  Client four(server.port());
  four.send_json(start("a"));
  four.read_json();
  send_frames(one, kLoud, 3);
  EXPECT_EQ(one.read_json()["state"], "speech_start");

  // When one closes, it removes "a" (its current session) for everybody.
  const auto closed_before = server.count_in_log(kClosedLine);
  one.close();
  ASSERT_TRUE(server.wait_for_log(kClosedLine, closed_before + 1));
  send_frames(four, kSilent, 20);
  expect_nothing_pending(four);  // no "speech_end": the entry is gone
}

TEST_F(SessionServer, CloseWithoutCurrentSessionLeavesOthersAlone) {
  Client one(server.port());
  Client two(server.port());
  one.send_json(start("a"));
  one.read_json();
  two.send_json(start("a"));
  two.read_json();
  two.send_json(end("b"));  // clears two's current session; "a" stays
  send_frames(one, kLoud, 2);
  expect_nothing_pending(one);
  const auto closed_before = server.count_in_log(kClosedLine);
  two.drop();  // no close frame at all
  ASSERT_TRUE(server.wait_for_log(kClosedLine, closed_before + 1));
  send_frames(one, kLoud, 1);
  EXPECT_EQ(one.read_json()["state"], "speech_start");
}

// Every way a connection ends from inside the WebSocket layer: the client's
// close frame, and the protocol violations the server answers with a close
// frame of its own. Each is written below the client's WebSocket layer
// (masked, key 0), so the client neither answers nor closes its side.
struct Ending {
  const char* name;
  std::vector<unsigned char> bytes;
};
const std::vector<Ending> kEndings{
    {"close frame", kCloseFrame},
    // The header alone of a binary frame of 16 MiB + 1: 1009.
    {"frame over 16 MiB", {0x82, 0xff, 0, 0, 0, 0, 0x01, 0, 0, 0x01, 0, 0, 0, 0}},
    {"text that is not UTF-8", {0x81, 0x82, 0, 0, 0, 0, 0xff, 0xfe}},  // 1007
    {"close payload of one byte", {0x88, 0x81, 0, 0, 0, 0, 0x03}},     // 1002
    // A first fragment that stops inside a sequence, then an empty last one.
    {"text ending inside a UTF-8 sequence", {0x01, 0x81, 0, 0, 0, 0, 0xc3, 0x80, 0x80, 0, 0, 0, 0}},
};

void close_and_wait(const Server& server, Client& c) {
  const auto closed_before = server.count_in_log(kClosedLine);
  c.close();
  ASSERT_TRUE(server.wait_for_log(kClosedLine, closed_before + 1));
}

TEST_F(SessionServer, EveryEndingEndsTheSessionWhileTheClientLingers) {
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    Client one(server.port());
    Client two(server.port());
    one.send_json(start("a"));
    one.read_json();
    two.send_json(start("a"));  // both connections feed one entry
    two.read_json();
    const auto closed_before = server.count_in_log(kClosedLine);
    one.write_raw(ending.bytes);  // and the client keeps its TCP connection open
    ASSERT_TRUE(server.wait_for_log(kClosedLine, closed_before + 1, 10s));
    send_frames(two, kLoud, 3);
    expect_nothing_pending(two);  // "a" is gone
    EXPECT_TRUE(closed_by_server(one));
    EXPECT_EQ(server.count_in_log(kClosedLine), closed_before + 1);
    two.send_json(end("a"));
    close_and_wait(server, two);  // so that the next case counts its own lines only
  }
}

TEST_F(SessionServer, ReconnectWhileTheOldConnectionLingers) {
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    Client one(server.port());
    one.send_json(start("r"));
    one.read_json();
    const auto closed_before = server.count_in_log(kClosedLine);
    one.write_raw(ending.bytes);
    ASSERT_TRUE(server.wait_for_log(kClosedLine, closed_before + 1, 10s));

    // The client reconnects under the same id while its old connection lingers.
    Client two(server.port());
    two.send_json(start("r"));
    EXPECT_EQ(two.read_json()["type"], "ack");
    send_frames(two, kLoud, 3);
    EXPECT_EQ(two.read_json()["state"], "speech_start");
    // The end of the old connection does not touch the new "r".
    EXPECT_TRUE(closed_by_server(one));
    one.drop();
    send_frames(two, kSilent, 14);
    EXPECT_EQ(two.read_json()["state"], "speech_end");
    EXPECT_EQ(two.read_json()["type"], "eot");
    EXPECT_EQ(server.count_in_log(kClosedLine), closed_before + 1);
    two.send_json(end("r"));
    close_and_wait(server, two);
  }
}

TEST_F(SessionServer, PingsAndPongsChangeNothing) {
  Client c(server.port());
  c.send_json(start("p"));
  c.read_json();
  send_frames(c, kLoud, 2);
  c.ping();
  send_frames(c, kLoud, 1);
  EXPECT_EQ(c.read_json()["state"], "speech_start");  // the run was not broken
  EXPECT_EQ(c.pongs(), 1);
}

TEST_F(SessionServer, TextThatIsNotUtf8EndsTheConnectionWithoutAReply) {
  Client c(server.port());
  c.send_json(start("u"));
  c.read_json();
  const auto closed_before = server.count_in_log(kClosedLine);
  const auto bad_before = server.count_in_log("bad control message");
  // A masked text frame (mask key 0) with the payload FF FE.
  const std::vector<unsigned char> frame{0x81, 0x82, 0, 0, 0, 0, 0xff, 0xfe};
  c.write_raw(frame);
  for (;;) {
    const auto m = c.read(30s);
    ASSERT_NE(m.error, boost::asio::error::timed_out);
    if (m.error) break;
    ADD_FAILURE() << "unexpected reply " << m.data;
  }
  EXPECT_TRUE(server.wait_for_log(kClosedLine, closed_before + 1));
  EXPECT_EQ(server.count_in_log("bad control message"), bad_before);
}

}  // namespace
