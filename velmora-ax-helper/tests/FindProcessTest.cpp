// Selectors through the real process: what "selector-at" and "fields" record
// is fed back into "find", which finds the same element again after the
// user interface has changed around it.
#include "RequestLoop.h"
#include "support/Fixtures.h"
#include "support/HelperProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace velmora::testing {
namespace {

using nlohmann::json;

// The helper binary that every test below starts, with its path supplied by the build as a macro.
const std::string kSimulated = VELMORA_AX_SIMULATED_BINARY;

// Runs the helper over a fixture file with one request per line and
// answers the replies.
std::vector<json> ask(const std::string& fixtureFile, const std::vector<json>& requests,
                      const std::string& callLog = "") {
    // Each request is serialized as one JSON document followed by a newline, so the helper reads
    // exactly one request per input line.
    std::string input;
    for (const auto& request : requests) input += request.dump() + "\n";
    std::vector<std::string> argv{kSimulated, fixtureFile};
    // The call log is optional; the two flags are appended after the fixture only when a path is
    // given.
    if (!callLog.empty()) argv.insert(argv.end(), {"--call-log", callLog});
    const auto result = runProcess(argv, input);
    // The helper must stop on its own with kExitEndOfInput once its input runs out; these are
    // EXPECTs, so whatever replies were read are still returned.
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, kExitEndOfInput);
    std::vector<json> replies;
    // Every output line must be one JSON reply; a line that is not JSON makes json::parse throw
    // and fails the test.
    for (const auto& line : outputLines(result.output)) replies.push_back(json::parse(line));
    // One reply per request, in request order; callers rely on index i answering request i and
    // ASSERT the size themselves before indexing.
    EXPECT_EQ(replies.size(), requests.size());
    return replies;
}

// The selector in a "selector-at" reply.
json selectorOf(json reply) {
    // Recording must have hit an element; the reply is printed on failure to show what the helper
    // saw at the point.
    EXPECT_EQ(reply["found"], true) << reply.dump();
    // Stripping the reply envelope leaves exactly the recorded keys, which is what "find" takes as
    // its "selector".
    for (const char* key : {"found", "ok", "id"}) reply.erase(key);
    return reply;
}

TEST(FindProcess, FindsARecordedElementAfterTheUserInterfaceChanged) {
    // Each case records at point (x, y) on a desktop patched by recordPatch, then resolves that
    // selector on a desktop patched by findPatch. In the first case, (210, 20) falls inside
    // italic's original 200,10,30,20 frame. Afterwards "underline" is inserted before it, bold is
    // retitled and italic moves to x 240, yet the full score of 336 shows that every recorded key
    // still matched.
    const struct {
        const char* name;
        json recordPatch;  // the desktop when the selector is recorded
        double x, y;
        json findPatch;  // the desktop when it is resolved
        // In the second case (1150, 150) hits the cell whose frame spans y 140 to 160. Inserting
        // "flagged" ahead of cell0 pushes every cell one place down, and cell7 moves to y 160 to
        // match; the reply finds it with role and title only (1 + 60 = 61).
        json found;
    } cases[] = {
        {"by identifier, in a window whose title grew",
         json::object(),
         210,
         20,
         json::parse(R"j({"elements": {
             "editorApp": {"AXFocusedWindow": {"element": "listWindow"},
                           "AXWindows": [{"element": "listWindow"}, {"element": "docWindow"}]},
             "docWindow": {"AXTitle": "Report (edited)"},
             "toolbar": {"children": ["underline", "bold", "formatLabel", "italic"]},
             "underline": {"AXRole": "AXButton", "AXIdentifier": "underline", "AXTitle": "Underline",
                           "AXFrame": {"rect": [100, 10, 30, 20]}},
             "bold": {"AXTitle": "Bold!", "AXFrame": {"rect": [140, 10, 30, 20]}},
             "italic": {"AXFrame": {"rect": [240, 10, 30, 20]}}}})j"),
         {{"found", true},
          {"score", 336},
          {"frame", {{"x", 240}, {"y", 10}, {"w", 30}, {"h", 20}}},
          {"enabled", true},
          {"role", "AXButton"},
          {"value", "1"}}},
        {"by title and the nearest index, after a row was inserted",
         json::parse(R"({"elements": {"editorApp": {"AXFocusedWindow": {"element": "listWindow"}}}})"),
         1150,
         150,
         json::parse(R"j({"elements": {
             "listWindow": {"children": ["flagged", "cell0", "cell1", "cell2", "cell3", "cell4", "cell5", "cell6",
                                         "cell7", "cell8", "cell9"]},
             "flagged": {"AXRole": "AXCell", "AXTitle": "Flagged", "AXFrame": {"rect": [1000, 0, 400, 20]}},
             "cell0": {"AXTitle": "Inbox (3)", "AXFrame": {"rect": [1000, 20, 400, 20]}},
             "cell7": {"AXFrame": {"rect": [1000, 160, 400, 20]}}}})j"),
         {{"found", true},
          {"score", 61},
          {"frame", {{"x", 1000}, {"y", 160}, {"w", 400}, {"h", 20}}},
          {"enabled", true},
          {"role", "AXCell"}}},
    };
    for (const auto& c : cases) {
        // Labels any failure inside the loop with the case name.
        SCOPED_TRACE(c.name);
        // Recording and finding run in two separate helper processes over differently patched
        // fixtures, so only the selector JSON carries over between them.
        const auto recorded = ask(patchedFixtureFile("selectors.json", c.recordPatch),
                                  {{{"cmd", "selector-at"}, {"x", c.x}, {"y", c.y}}});
        ASSERT_EQ(recorded.size(), 1U);
        const json selector = selectorOf(recorded[0]);

        json patch = c.findPatch;
        // The find run uses the fixture clock, and with timeoutMs 0 a single attempt decides the
        // reply.
        patch["clock"] = {{"start", 0}};
        const auto replies = ask(patchedFixtureFile("selectors.json", patch),
                                 {{{"cmd", "find"}, {"id", 1}, {"selector", selector}, {"timeoutMs", 0}}});
        ASSERT_EQ(replies.size(), 1U);
        // The find reply echoes the request id and adds ok true around the found fields.
        json expected = c.found;
        expected["id"] = 1;
        expected["ok"] = true;
        EXPECT_EQ(replies[0], expected);
    }
}

TEST(FindProcess, FieldStepRecordsResolveToTheirField) {
    const std::string fixture = fixturePath("fields.json");
    // "fields" lists every field it reports, each with a path and, for some, a frame.
    const auto listed = ask(fixture, {{{"cmd", "fields"}}});
    ASSERT_EQ(listed.size(), 1U);
    std::vector<json> requests;
    // One find per listed field, in list order and without an id, so each reply carries id 0, as
    // the check below expects.
    for (const auto& entry : listed[0]["fields"])
        requests.push_back({{"cmd", "find"}, {"selector", {{"path", entry["path"]}}}, {"timeoutMs", 0}});
    const auto found = ask(fixture, requests);
    ASSERT_EQ(found.size(), listed[0]["fields"].size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const json& entry = listed[0]["fields"][i];
        // Fields listed without a frame come back as found false, because find gives no answer for
        // an element without a frame.
        if (!entry.contains("frame")) {
            // Found again, but an element without a frame is no answer.
            EXPECT_EQ(found[i], (json{{"id", 0}, {"ok", true}, {"found", false}})) << entry.dump();
            continue;
        }
        EXPECT_EQ(found[i]["found"], true) << entry.dump();
        // The frame found again must equal the one "fields" reported for that path.
        EXPECT_EQ(found[i]["frame"], entry["frame"]) << entry.dump();
    }
}

TEST(FindProcess, PollsUntilTheDeadlineOnTheFixtureClock) {
    const std::string log = temporaryPath();
    // The first selector matches nothing; the second matches Publish, which is disabled. Both keep
    // polling until the 1000 ms deadline.
    const auto replies = ask(
        patchedFixtureFile("selectors.json", {{"clock", {{"start", 0}}}}),
        {json::parse(
             R"({"cmd":"find","selector":{"path":[{"role":"AXButton","identifier":"nothing"}]},"timeoutMs":1000})"),
         json::parse(R"({"cmd":"find","selector":{"path":[{"role":"AXButton","title":"Publish"}]},"timeoutMs":1000})")},
        log);
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(replies[0], (json{{"id", 0}, {"ok", true}, {"found", false}}));
    EXPECT_EQ(replies[1]["found"], true);
    EXPECT_EQ(replies[1]["enabled"], false);
    std::ifstream in(log);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    // Each find pauses 150000 µs seven times: clock 0, 0.15, ... 0.9 is still before the 1 s
    // deadline, and the seventh pause reaches 1.05 s, which ends the polling. Two finds give 14
    // pauses.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "pause 150000"), 14);
}

TEST(FindProcess, RealClockGivesUpAfterTheTimeout) {
    // Without a clock patch the fixture runs on real time, so an empty path is retried for 200 ms
    // before the helper gives up.
    const auto replies =
        ask(fixturePath("selectors.json"),
            {{{"cmd", "find"}, {"id", "late"}, {"selector", {{"path", json::array()}}}, {"timeoutMs", 200}}});
    ASSERT_EQ(replies.size(), 1U);
    // A string id is echoed back unchanged.
    EXPECT_EQ(replies[0], (json{{"id", "late"}, {"ok", true}, {"found", false}}));
}

}  // namespace
}  // namespace velmora::testing
