// The request loop through the real process: request lines in, reply lines
// out, over the desktop fixture and over the shipped program's empty desktop.
#include "Json.h"
#include "RequestLoop.h"
#include "support/Fixtures.h"
#include "support/HelperProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace velmora::testing {
namespace {

using nlohmann::json;

// The simulated helper takes a fixture path as its argument; the shipped helper is run with none.
const std::string kSimulated = VELMORA_AX_SIMULATED_BINARY;
const std::string kShipped = VELMORA_AX_HELPER_BINARY;
// The sentinel's string id differs from every row's id. Its reply is compared as raw text, so it
// also relies on replies being compact with sorted keys.
const std::string kSentinelRequest = R"({"cmd":"ping","id":"--sentinel--"})";
const std::string kSentinelReply = R"({"id":"--sentinel--","ok":true,"pong":true})";
// The fixed serialize-failed line without its final line feed, to match split output lines, which
// carry none.
const std::string kFixed = std::string(kSerializeFailedLine.substr(0, kSerializeFailedLine.size() - 1));

enum class Match {
    value,   // the reply equals the expected JSON value (key order is free)
    bytes,   // the reply line equals the expected text byte for byte
    subset,  // the reply holds the expected keys with their values; what the
             // command's handler adds is not checked here
};

// absentKeys and presentKeys are consulted only for Match::subset rows; value and bytes rows
// finish before reaching them.
struct Row {
    std::string name;
    std::string request;               // one input line, without its line feed
    std::optional<std::string> reply;  // expected reply; none: no output at all
    Match match = Match::value;
    std::vector<std::string> absentKeys = {};
    std::vector<std::string> presentKeys = {};
};

// A line that is not a request object answers id 0, since no id can be taken from it.
std::string badJson() { return R"({"id":0,"ok":false,"error":"bad json"})"; }
// id is spliced in as raw JSON text, so a string id must bring its own quotes, as the null cmd row
// does.
std::string error(const std::string& id, const std::string& text) {
    return R"({"id":)" + id + R"(,"ok":false,"error":")" + text + R"("})";
}
// A one-step path naming the fixture's New Note button by role and title, used by the huge-timeout
// find row, which expects to find it.
const std::string kNewNoteSelector = R"({"path":[{"role":"AXButton","title":"New Note"}]})";
// Whether a JSON text has no white space outside its strings.
bool isCompact(std::string_view text) {
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (escaped)
            escaped = false;
        else if (inString && c == '\\')
            escaped = true;
        else if (c == '"')
            inString = !inString;
        else if (!inString && (c == ' ' || c == '\t' || c == '\n' || c == '\r'))
            return false;
    }
    return true;
}

// Placed as a request's id, nested(511) sits just within the nesting limit and nested(512) just
// beyond it, as the two id rows show.
std::string nested(int arrays) { return std::string(arrays, '[') + std::string(arrays, ']'); }

// Any JSON id is echoed, 0 when absent; the last duplicate key wins, and request keys never
// override ok, pong or error. Lines of white space only, Unicode separators included, get no
// reply, and such white space is trimmed around a request, but a zero-width space is not. Anything
// but exactly one valid object gets bad json, including NUL bytes, invalid UTF-8 and out-of-range
// numbers. A cmd that is not a string gives missing cmd with the id kept; an unknown cmd is echoed
// with invalid bytes replaced.
const Row kRows[] = {
    // ids
    {"ping echoes an integer id", R"({"cmd":"ping","id":7})", R"({"id":7,"ok":true,"pong":true})"},
    {"ping without id answers id 0", R"({"cmd":"ping"})", R"({"id":0,"ok":true,"pong":true})"},
    {"null id", R"({"cmd":"ping","id":null})", R"({"id":null,"ok":true,"pong":true})"},
    {"string id", R"({"cmd":"ping","id":"a1"})", R"({"id":"a1","ok":true,"pong":true})"},
    {"structured id", R"({"cmd":"ping","id":{"k":[1,2.5,"x/y",false,null]}})",
     R"({"id":{"k":[1,2.5,"x/y",false,null]},"ok":true,"pong":true})"},
    {"fractional id", R"({"cmd":"ping","id":1.5})", R"({"id":1.5,"ok":true,"pong":true})"},
    {"boolean id", R"({"cmd":"ping","id":true})", R"({"id":true,"ok":true,"pong":true})"},
    {"unsigned 64-bit id", R"({"cmd":"ping","id":18446744073709551615})",
     R"({"id":18446744073709551615,"ok":true,"pong":true})"},
    {"duplicate id: the last counts", R"({"cmd":"ping","id":2,"id":3})", R"({"id":3,"ok":true,"pong":true})"},
    {"request keys cannot change the reply", R"({"cmd":"ping","ok":false,"pong":"no","error":"x","id":2})",
     R"({"id":2,"ok":true,"pong":true})"},
    {"id nested to the limit", R"({"cmd":"ping","id":)" + nested(511) + "}",
     R"({"id":)" + nested(511) + R"(,"ok":true,"pong":true})"},
    // white space
    {"spaces and tabs only", " \t  \t ", std::nullopt},
    {"empty line", "", std::nullopt},
    {"Unicode separators only", "\u00a0\u3000\u2029\u2028\u1680\u0085\x0b\x0c\r", std::nullopt},
    {"trimmed around a request", "\t \u00a0\u2003{\"cmd\":\"ping\",\"id\":1}\u3000\u0085\r",
     R"({"id":1,"ok":true,"pong":true})"},
    {"zero-width space is not trimmed", "\u200b{\"cmd\":\"ping\"}", badJson()},
    // not a JSON object
    {"array", "[1,2]", badJson()},
    {"empty array", "[]", badJson()},
    {"bare number", "42", badJson()},
    {"bare string", R"("ping")", badJson()},
    {"bare null", "null", badJson()},
    {"bare boolean", "true", badJson()},
    {"unfinished object", R"({"cmd":"ping")", badJson()},
    {"trailing text", R"({"cmd":"ping"} {})", badJson()},
    {"NUL byte after the object", std::string(R"({"cmd":"ping","id":7})") + '\0', badJson()},
    {"NUL byte and more text after the object", std::string(R"({"cmd":"ping","id":7})") + '\0' + "x", badJson()},
    {"NUL byte inside a string", std::string(R"({"cmd":"ping","id":"a)") + '\0' + "b\"}", badJson()},
    {"NUL byte inside the white space", std::string(R"({"cmd":"ping",)") + '\0' + R"("id":7})", badJson()},
    {"trailing comma", R"({"cmd":"ping",})", badJson()},
    {"single quotes", "{'cmd':'ping'}", badJson()},
    {"not JSON at all", "hello", badJson()},
    {"invalid UTF-8 before the object", "\xff{\"cmd\":\"ping\"}", badJson()},
    {"lone surrogate escape", R"({"cmd":"ping","id":"\ud800"})", badJson()},
    {"number beyond double range", R"({"cmd":"ping","id":1e400})", badJson()},
    {"nested beyond the limit", R"({"cmd":"ping","id":)" + nested(512) + "}", badJson()},
    // "cmd"
    {"empty object", "{}", error("0", "missing cmd")},
    {"numeric cmd", R"({"cmd":5})", error("0", "missing cmd")},
    {"numeric cmd keeps id", R"({"cmd":5,"id":3})", error("3", "missing cmd")},
    {"null cmd", R"({"cmd":null,"id":"x"})", error(R"("x")", "missing cmd")},
    {"list cmd", R"({"cmd":["ping"]})", error("0", "missing cmd")},
    {"boolean cmd", R"({"cmd":true})", error("0", "missing cmd")},
    {"case differs", R"({"cmd":"PING","id":1})", error("1", "unknown cmd: PING")},
    {"empty command", R"({"cmd":""})", error("0", "unknown cmd: ")},
    {"command with blank", R"({"cmd":" ping"})", error("0", "unknown cmd:  ping")},
    {"invalid UTF-8 in the command", "{\"cmd\":\"p\xffng\"}", error("0", "unknown cmd: p\ufffdng")},
    {"escaped command", R"({"cmd":"a\/b\u00e9\n"})", error("0", R"(unknown cmd: a/b\u00e9\n)")},
    // element-at
    {"element-at x as text", R"({"cmd":"element-at","x":"10","y":5})", error("0", "element-at requires numeric x,y")},
    {"element-at without y", R"({"cmd":"element-at","x":10,"id":9})", error("9", "element-at requires numeric x,y")},
    {"element-at null x", R"({"cmd":"element-at","x":null,"y":1})", error("0", "element-at requires numeric x,y")},
    {"element-at list x", R"({"cmd":"element-at","x":[1],"y":1})", error("0", "element-at requires numeric x,y")},
    {"element-at with booleans hits (1, 0)", R"({"cmd":"element-at","x":true,"y":false,"id":4})",
     R"({"id":4,"ok":true,"found":true,"role":"AXButton","title":"New Note","enabled":true,
         "frame":{"x":12,"y":30,"w":80,"h":24}})"},
    {"element-at with exponent and negative zero", R"({"cmd":"element-at","x":1e0,"y":-0.0})",
     R"({"id":0,"ok":true,"found":true,"role":"AXButton","title":"New Note","enabled":true,
         "frame":{"x":12,"y":30,"w":80,"h":24}})"},
    {"element-at disabled button framed by position and size", R"({"cmd":"element-at","x":310.5,"y":40})",
     R"({"id":0,"ok":true,"found":true,"role":"AXButton","description":"Save","enabled":false,
         "frame":{"x":300,"y":30,"w":60,"h":24.5}})"},
    {"element-at over a password field", R"({"cmd":"element-at","x":450,"y":310})",
     R"({"id":0,"ok":true,"found":true,"role":"AXTextField","subrole":"AXSecureTextField","title":"Password",
         "enabled":true,"frame":{"x":400,"y":300,"w":200,"h":22}})"},
    {"element-at failing hit test", R"({"cmd":"element-at","x":600,"y":600})", R"({"id":0,"ok":true,"found":false})"},
    {"element-at nothing there", R"({"cmd":"element-at","x":-7,"y":9999.25})", R"({"id":0,"ok":true,"found":false})"},
    {"element-at beyond float range", R"({"cmd":"element-at","x":1e300,"y":-1e300})",
     R"({"id":0,"ok":true,"found":false})"},
    {"reply holding an infinite frame", R"({"cmd":"element-at","x":5,"y":5,"id":77})", kFixed, Match::bytes},
    // focused
    {"focused", R"({"cmd":"focused","id":"f"})",
     R"({"id":"f","ok":true,"found":true,"role":"AXTextField","subrole":"AXSearchField","value":"café",
         "selectedText":"caf","frame":{"x":900,"y":30,"w":250,"h":22}})"},
    // ocr-region
    {"ocr-region without h", R"({"cmd":"ocr-region","x":0,"y":0,"w":10})",
     error("0", "ocr-region requires numeric x,y,w,h")},
    {"ocr-region h as text", R"({"cmd":"ocr-region","x":0,"y":0,"w":10,"h":"5"})",
     error("0", "ocr-region requires numeric x,y,w,h")},
    {"ocr-region",
     R"({"cmd":"ocr-region","x":0,"y":0,"w":10,"h":5,"id":1})",
     R"({"id":1,"ok":true})",
     Match::subset,
     {"error"},
     {"text", "lines"}},
    {"ocr-region with booleans",
     R"({"cmd":"ocr-region","x":false,"y":false,"w":true,"h":true})",
     R"({"id":0,"ok":true})",
     Match::subset,
     {"error"}},
    // fingerprint, structure, fields
    {"fingerprint with a region",
     R"({"cmd":"fingerprint","x":0,"y":0,"w":100,"h":50})",
     R"({"id":0,"ok":true})",
     Match::subset,
     {"error"},
     {"ocrDigest"}},
    {"fingerprint without a full region",
     R"({"cmd":"fingerprint","x":0,"y":0,"w":100})",
     R"({"id":0,"ok":true})",
     Match::subset,
     {"ocrDigest", "error"}},
    {"fingerprint with h as text",
     R"({"cmd":"fingerprint","x":0,"y":0,"w":100,"h":"1"})",
     R"({"id":0,"ok":true})",
     Match::subset,
     {"ocrDigest", "error"}},
    {"structure", R"({"cmd":"structure","id":"s"})", R"({"id":"s","ok":true})", Match::subset, {"error"}},
    {"fields", R"({"cmd":"fields","id":"f"})", R"({"id":"f","ok":true})", Match::subset, {"error"}},
    // selector-at
    {"selector-at without y", R"({"cmd":"selector-at","x":1})", error("0", "selector-at requires numeric x,y")},
    {"selector-at y as text", R"({"cmd":"selector-at","x":1,"y":"2"})", error("0", "selector-at requires numeric x,y")},
    {"selector-at",
     R"({"cmd":"selector-at","x":true,"y":false})",
     R"({"id":0,"ok":true,"found":true})",
     Match::subset,
     {"error"}},
    // find (the desktop fixture runs a simulated clock: pauses take no time)
    {"find without selector", R"({"cmd":"find"})", error("0", "find requires a selector object")},
    {"find with list selector", R"({"cmd":"find","selector":[]})", error("0", "find requires a selector object")},
    {"find with text selector", R"({"cmd":"find","selector":"a"})", error("0", "find requires a selector object")},
    {"find with null selector", R"({"cmd":"find","selector":null})", error("0", "find requires a selector object")},
    {"find with empty selector", R"({"cmd":"find","selector":{}})", R"({"id":0,"ok":true,"found":false})"},
    {"find with timeout as text", R"({"cmd":"find","selector":{},"timeoutMs":"300"})",
     R"({"id":0,"ok":true,"found":false})"},
    {"find with fractional timeout", R"({"cmd":"find","selector":{},"timeoutMs":250.9})",
     R"({"id":0,"ok":true,"found":false})"},
    {"find with negative timeout", R"({"cmd":"find","selector":{},"timeoutMs":-20})",
     R"({"id":0,"ok":true,"found":false})"},
    {"find with a huge timeout",
     R"({"cmd":"find","selector":)" + kNewNoteSelector + R"(,"timeoutMs":1e30})",
     R"({"id":0,"ok":true,"found":true,"role":"AXButton"})",
     Match::subset,
     {"error"}},
    {"find with a huge negative timeout", R"({"cmd":"find","selector":{"path":[{"role":"AXNone"}]},"timeoutMs":-1e30})",
     R"({"id":0,"ok":true,"found":false})"},
};

// Runs every row in one process: each request is followed by a sentinel
// ping, so the output between two sentinel replies belongs to one row.
TEST(RequestLoopProcess, AnswersEveryRowOfTheTable) {
    // All rows share one process, so a row that stops the loop also fails every row after it.
    std::string input;
    for (const auto& row : kRows) input += row.request + "\n" + kSentinelRequest + "\n";
    // The desktop fixture supplies the elements that the element-at, focused, selector-at and find
    // rows answer from.
    const auto result = runProcess({kSimulated, fixturePath("desktop.json")}, input);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, kExitEndOfInput);

    const auto lines = outputLines(result.output);
    std::size_t next = 0;
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> answered;
        while (next < lines.size() && lines[next] != kSentinelReply) answered.push_back(lines[next++]);
        // Running out of lines means the process stopped answering, so later rows cannot be
        // attributed and the test stops here.
        ASSERT_LT(next, lines.size()) << "sentinel reply missing";
        ++next;
        if (!row.reply) {
            EXPECT_THAT(answered, ::testing::IsEmpty());
            continue;
        }
        // A row that expects a reply must get exactly one line.
        ASSERT_EQ(answered.size(), 1u);
        if (row.match == Match::bytes) {
            // Comparing raw text also checks key order and compactness, which the fixed line
            // needs.
            EXPECT_EQ(answered[0], *row.reply);
            continue;
        }
        // Parsing without exceptions turns an unparsable reply into a discarded value, which fails
        // the object check with the raw line shown instead of throwing.
        const auto actual = json::parse(answered[0], nullptr, false);
        ASSERT_TRUE(actual.is_object()) << answered[0];
        const auto expected = json::parse(*row.reply);
        if (row.match == Match::value) {
            EXPECT_EQ(actual, expected) << answered[0];
            continue;
        }
        // value(key, json()) yields null for an absent key, so each expected key must be present
        // with its value unless the expected value is null.
        for (const auto& [key, value] : expected.items()) EXPECT_EQ(actual.value(key, json()), value) << key;
        for (const auto& key : row.absentKeys) EXPECT_FALSE(actual.contains(key)) << key << ": " << answered[0];
        for (const auto& key : row.presentKeys) EXPECT_TRUE(actual.contains(key)) << key << ": " << answered[0];
    }
    // Every output line must have been consumed, so no stray reply follows the last sentinel.
    EXPECT_EQ(next, lines.size());
}

// The first line must escape "/" but keep multi-byte UTF-8 raw. The second, element-at at (5, 5),
// hits the element whose infinite frame forces the fixed line.
TEST(RequestLoopProcess, RepliesAreCompactUtf8WithEscapedSlashes) {
    const auto result =
        runProcess({kSimulated, fixturePath("desktop.json")},
                   "{\"cmd\":\"a/b \xc3\xa9\",\"id\":\"x\"}\n{\"cmd\":\"element-at\",\"x\":5,\"y\":5}\n");
    const auto lines = outputLines(result.output);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::HasSubstr("\"error\":\"unknown cmd: a\\/b \xc3\xa9\""));
    for (const auto& line : lines) EXPECT_TRUE(isCompact(line)) << line;
    EXPECT_EQ(lines[1] + "\n", kSerializeFailedLine);
    EXPECT_EQ(kSerializeFailedLine.size(), 47u);
}

// The empty and all-space lines in between produce no output, so exactly two replies come back,
// the second for the final line that lacks a line feed.
TEST(RequestLoopProcess, AnswersTheLastLineWithoutLineFeedAndExitsZero) {
    const auto result = runProcess({kSimulated, fixturePath("desktop.json")},
                                   "{\"cmd\":\"ping\",\"id\":1}\n\n  \n{\"cmd\":\"ping\",\"id\":2}");
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, kExitEndOfInput);
    const auto lines = outputLines(result.output);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[1]), json::parse(R"({"id":2,"ok":true,"pong":true})"));
}

// With no input at all, the loop ends at once and writes nothing.
TEST(RequestLoopProcess, EmptyInputEndsAtOnceWithExitCodeZero) {
    const auto result = runProcess({kSimulated, fixturePath("desktop.json")}, "");
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, kExitEndOfInput);
    EXPECT_EQ(result.output, "");
}

// Each line is about 300,000 characters and ends in a carriage return and line feed; the carriage
// return is trimmed as white space, and the digit suffix tells the three ids apart.
TEST(RequestLoopProcess, LongLinesCrossingReadChunksAreWhole) {
    const std::string id(300000, 'q');
    std::string input;
    for (int i = 0; i < 3; ++i) input += R"({"cmd":"ping","id":")" + id + std::to_string(i) + "\"}\r\n";
    const auto result = runProcess({kSimulated, fixturePath("desktop.json")}, input);
    const auto lines = outputLines(result.output);
    ASSERT_EQ(lines.size(), 3u);
    // Comparing each whole id shows no line was cut or merged where a read ended.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(json::parse(lines[i])["id"], id + std::to_string(i));
}

// --call-log writes every platform call to the file. x 100.1 reaches the hit test as its nearest
// float, printed 100.0999984741211, and y true as 1, while the ping adds no call.
TEST(RequestLoopProcess, HitTestReceivesTheNearestFloats) {
    const std::string log = temporaryPath();
    runProcess({kSimulated, fixturePath("desktop.json"), "--call-log", log},
               "{\"cmd\":\"element-at\",\"x\":100.1,\"y\":true}\n{\"cmd\":\"ping\"}\n");
    std::ifstream in(log);
    std::stringstream calls;
    calls << in.rdbuf();
    EXPECT_EQ(calls.str(), "systemWide\nhitTest 100.0999984741211 1\n");
}

// With its output closed, the process must notice the failed write and exit normally with
// kExitOutputFailed rather than be ended by a signal. A hundred pings ensure writes are attempted.
TEST(RequestLoopProcess, StopsQuietlyWhenItsOutputIsGone) {
    std::string input;
    for (int i = 0; i < 100; ++i)
        input += R"({"cmd":"ping"})"
                 "\n";
    const auto result = runProcess({kSimulated, fixturePath("desktop.json")}, input, /*closeOutput=*/true);
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exitCode, kExitOutputFailed);
}

// A fixture path that does not exist, or a patched fixture whose element lists an unknown child,
// makes the program exit with kExitBadInvocation.
TEST(RequestLoopProcess, RejectsAMissingOrBrokenFixture) {
    const auto missing = runProcess({kSimulated, fixturePath("no-such-fixture.json")}, "");
    EXPECT_EQ(missing.exitCode, kExitBadInvocation);
    const auto broken = runProcess(
        {kSimulated, patchedFixtureFile("desktop.json", json::parse(R"({"elements":{"x":{"children":["nobody"]}}})"))},
        "");
    EXPECT_EQ(broken.exitCode, kExitBadInvocation);
}

// Off macOS the shipped program has an empty desktop: ping and unknown commands are answered
// normally, while element-at and focused find nothing.
TEST(ShippedProgram, AnswersPingAndFindsNoElement) {
#if defined(__APPLE__)
    GTEST_SKIP() << "the shipped program reads the real desktop on a Mac";
#endif
    const auto result = runProcess({kShipped},
                                   "{\"cmd\":\"ping\",\"id\":1}\n"
                                   "{\"cmd\":\"element-at\",\"x\":100,\"y\":100,\"id\":2}\n"
                                   "{\"cmd\":\"focused\",\"id\":3}\n"
                                   "{\"cmd\":\"nope\",\"id\":4}\n");
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, kExitEndOfInput);
    const auto lines = outputLines(result.output);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(json::parse(lines[0]), json::parse(R"({"id":1,"ok":true,"pong":true})"));
    EXPECT_EQ(json::parse(lines[1]), json::parse(R"({"id":2,"ok":true,"found":false})"));
    EXPECT_EQ(json::parse(lines[2]), json::parse(R"({"id":3,"ok":true,"found":false})"));
    EXPECT_EQ(json::parse(lines[3]), json::parse(R"({"id":4,"ok":false,"error":"unknown cmd: nope"})"));
}

// The same nine requests go to the shipped program and to the simulated one with a fixture that
// denies access, and the replies must match line by line.
TEST(ShippedProgram, AnswersEveryCommandLikeADesktopWithoutAccess) {
#if defined(__APPLE__)
    GTEST_SKIP() << "the shipped program reads the real desktop on a Mac";
#endif
    const std::string denied = temporaryPath();
    // The fixture holds only accessDenied, written to a temporary file for the simulated program.
    std::ofstream(denied) << R"({"accessDenied": true})";
    const std::string input =
        "{\"cmd\":\"element-at\",\"x\":1,\"y\":2}\n"
        "{\"cmd\":\"focused\"}\n"
        "{\"cmd\":\"ocr-region\",\"x\":0,\"y\":0,\"w\":100,\"h\":50}\n"
        "{\"cmd\":\"fingerprint\"}\n"
        "{\"cmd\":\"fingerprint\",\"x\":0,\"y\":0,\"w\":100,\"h\":50}\n"
        "{\"cmd\":\"structure\"}\n"
        "{\"cmd\":\"fields\"}\n"
        "{\"cmd\":\"selector-at\",\"x\":1,\"y\":2}\n"
        "{\"cmd\":\"find\",\"selector\":{\"path\":[{\"role\":\"AXButton\"}]},\"timeoutMs\":0}\n";
    const auto shipped = runProcess({kShipped}, input);
    const auto refused = runProcess({kSimulated, denied}, input);
    // Only the shipped program's exit is asserted; the simulated run is judged by its replies
    // alone.
    ASSERT_TRUE(shipped.exited);
    EXPECT_EQ(shipped.exitCode, kExitEndOfInput);
    const auto shippedLines = outputLines(shipped.output);
    const auto refusedLines = outputLines(refused.output);
    ASSERT_EQ(shippedLines.size(), 9u);
    ASSERT_EQ(refusedLines.size(), 9u);
    for (std::size_t i = 0; i < shippedLines.size(); ++i)
        EXPECT_EQ(json::parse(shippedLines[i]), json::parse(refusedLines[i])) << shippedLines[i];
    // The third reply, for ocr-region, is an empty text result, not an error.
    EXPECT_EQ(json::parse(shippedLines[2]), json::parse(R"({"id":0,"ok":true,"text":"","lines":[]})"));
    // The seventh reply, for the fields request, answers found:false.
    EXPECT_EQ(json::parse(shippedLines[6]), json::parse(R"({"id":0,"ok":true,"found":false})"));
}

}  // namespace
}  // namespace velmora::testing
