// "find": the score of one element, the window choice, the best candidate
// with its index tie break, and the polling until the deadline, over
// tests/fixtures/selectors.json with a simulated clock.
#include "Commands.h"
#include "Find.h"
#include "support/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace velmora::testing {
namespace {

using nlohmann::json;

// Counts the 150 ms waits recorded in the desktop's call log, which is one per pause that find
// made between attempts.
std::size_t pauses(const SimulatedDesktop& desktop) {
    return static_cast<std::size_t>(std::count_if(desktop.calls().begin(), desktop.calls().end(),
                                                  [](const std::string& call) { return call == "pause 150000"; }));
}

// The expected scores imply these weights: base 1 once the role gate passes, identifier +200,
// title +60, description +60, value +10 and role description +5. For example, 1 + 200 + 60 + 60 =
// 321. A recorded role or non-empty identifier that differs, or that the element lacks, gates the
// score to -1. Recorded keys that are non-strings or empty add nothing.
TEST(ScoreAgainstTarget, GatesBaseAndBonuses) {
    // "italic": AXButton, identifier italic, title Italic, description
    // "Italic text", role description "toggle button", numeric value 1.
    const struct {
        const char* name;
        const char* element;
        const char* target;
        // -1 means that a gate rejected the element; any other value is the summed score.
        std::int64_t score;
    } cases[] = {
        {"role, identifier, title, description", "italic",
         R"({"role":"AXButton","identifier":"italic","title":"Italic","description":"Italic text"})", 321},
        {"everything", "italic",
         R"({"role":"AXButton","identifier":"italic","title":"Italic","description":"Italic text",
             "roleDescription":"toggle button","value":"1"})",
         336},
        {"every bonus without identifier", "italic",
         R"({"role":"AXButton","title":"Italic","description":"Italic text","roleDescription":"toggle button",
             "value":"1"})",
         136},
        {"role only", "italic", R"({"role":"AXButton"})", 1},
        {"no keys at all", "italic", R"({})", 1},
        {"other role", "italic", R"({"role":"AXToolbar","title":"Italic"})", -1},
        {"element without a role", "noRole1", R"({"role":"AXButton","title":"first role-less"})", -1},
        {"no role recorded: no gate", "noRole1", R"({"title":"first role-less"})", 61},
        {"non-string role counts as absent", "italic", R"({"role":5,"title":"Italic"})", 61},
        {"other identifier", "italic", R"({"role":"AXButton","identifier":"bold","title":"Italic"})", -1},
        {"identifier recorded, none reported", "submit", R"({"role":"AXButton","identifier":"x","title":"Submit"})",
         -1},
        {"empty identifier is ignored", "submit", R"({"role":"AXButton","identifier":"","title":"Submit"})", 61},
        {"empty title adds nothing", "blankValue", R"({"role":"AXTextField","title":"","value":""})", 1},
        {"different title adds nothing", "italic", R"({"role":"AXButton","title":"Bold"})", 1},
        {"title differs in case", "italic", R"({"role":"AXButton","title":"italic"})", 1},
        {"numeric attribute by its text", "italic", R"({"role":"AXButton","value":"1"})", 11},
        {"non-string value counts as absent", "italic", R"({"role":"AXButton","value":1})", 1},
        {"role description alone", "italic", R"({"role":"AXButton","roleDescription":"toggle button"})", 6},
    };
    // All cases share one desktop, and none of them looks at its call log.
    auto desktop = loadDesktop("selectors.json");
    for (const auto& c : cases)
        EXPECT_EQ(scoreAgainstTarget(desktop, desktop.element(c.element), json::parse(c.target)), c.score) << c.name;
}

// Text is compared after canonical equivalence: the decomposed "e" plus combining acute equals the
// precomposed é. The comparison stays case-sensitive.
TEST(ScoreAgainstTarget, CanonicallyEquivalentTextIsEqual) {
    auto desktop = loadDesktop("selectors.json", json::parse(R"({"elements": {
        "italic": {"AXTitle": "Cafe\u0301", "AXDescription": "\u212b"},
        "submit": {"AXRole": ""}}})"));
    const Element italic = desktop.element("italic");
    EXPECT_EQ(scoreAgainstTarget(desktop, italic, json::parse(R"({"role":"AXButton","title":"Caf\u00e9"})")), 61);
    // U+212B ANGSTROM SIGN is canonically U+00C5.
    EXPECT_EQ(scoreAgainstTarget(desktop, italic, json::parse(R"({"role":"AXButton","description":"\u00c5"})")), 61);
    // Only the case differs, so the title adds nothing and just the base 1 remains.
    EXPECT_EQ(scoreAgainstTarget(desktop, italic, json::parse(R"({"role":"AXButton","title":"CAF\u00c9"})")), 1);
    // An empty recorded role matches only an empty role.
    EXPECT_EQ(scoreAgainstTarget(desktop, desktop.element("submit"), json::parse(R"({"role":""})")), 1);
    EXPECT_EQ(scoreAgainstTarget(desktop, italic, json::parse(R"({"role":""})")), -1);
}

// Window choice runs in three stages. First an exact title match across all windows, then
// containment in either direction, and otherwise the focused window of the frontmost application,
// which here is "palette".
TEST(WindowForSelector, ExactTitleFirstThenContainmentEitherWay) {
    const struct {
        const char* name;
        std::vector<json> titles;  // of the windows w0, w1, ... in this order
        json wanted;               // "windowTitle", or null for none
        const char* chosen;
    } cases[] = {
        {"exact match beats an earlier containment", {"Weekly Report", "Report"}, "Report", "w1"},
        {"window title contains the wanted one", {"Notes", "Weekly Report"}, "Report", "w1"},
        {"wanted title contains the window's", {"Notes", "Report"}, "Report - Final", "w1"},
        {"case differs: the frontmost window", {"Weekly Report", "report"}, "REPORT", "palette"},
        {"empty title matches nothing", {"", "Archive"}, "Report", "palette"},
        {"window without a title is skipped", {nullptr, "Report"}, "Report", "w1"},
        {"canonically equivalent exact title", {"Report", "Cafe\u0301"}, "Caf\u00e9", "w1"},
        {"canonically equivalent containment", {"Notes", "Cafe\u0301 menu"}, "Caf\u00e9", "w1"},
        {"no match inside a character", {"Cafe\u0301"}, "Cafe", "palette"},
        {"the frontmost window's own title", {"Report"}, "Palette", "palette"},
        {"no windowTitle", {"Report"}, nullptr, "palette"},
        {"empty windowTitle", {"Report"}, "", "palette"},
        {"non-string windowTitle", {"Report"}, 7, "palette"},
    };
    for (const auto& c : cases) {
        // "palette" is focused but not listed in AXWindows, so choosing it shows that the fallback
        // was taken.
        json patch = json::parse(R"({"elements": {"editorApp": {"AXFocusedWindow": {"element": "palette"}}}})");
        json windows = json::array();
        for (std::size_t i = 0; i < c.titles.size(); ++i) {
            const std::string id = "w" + std::to_string(i);
            windows.push_back({{"element", id}});
            patch["elements"][id]["AXTitle"] = c.titles[i];  // null: no title
        }
        patch["elements"]["editorApp"]["AXWindows"] = windows;
        auto desktop = loadDesktop("selectors.json", patch);
        json selector = {{"path", json::array()}};
        // The key is left out only for null; "" and 7 are stored as given, and both fall back to
        // the focused window.
        if (!c.wanted.is_null()) selector["windowTitle"] = c.wanted;
        const auto window = windowForSelector(desktop, selector);
        // A window is expected in every case because the focused window is the fallback.
        ASSERT_TRUE(window) << c.name;
        EXPECT_EQ(desktop.idOf(*window), c.chosen) << c.name;
    }
}

TEST(WindowForSelector, ReadsEachTitleOnceAndNoneAfterTheExactMatch) {
    const struct {
        const char* name;
        const char* wanted;
        const char* chosen;
        // An exact match ends the title reads. Containment needs the exact pass over all windows
        // first, and each title is still read only once across both passes.
        std::vector<int> titleReads;  // of the windows w0, w1, w2
    } cases[] = {
        {"exact match: later titles are not read", "Report", "w1", {1, 1, 0}},
        {"containment: every title read once", "Weekly", "w0", {1, 1, 1}},
        {"no match: every title read once", "Nothing", "palette", {1, 1, 1}},
    };
    for (const auto& c : cases) {
        json patch = json::parse(R"({"elements": {"editorApp": {"AXFocusedWindow": {"element": "palette"},
            "AXWindows": [{"element": "w0"}, {"element": "w1"}, {"element": "w2"}]},
            "w0": {"AXTitle": "Weekly Report"}, "w1": {"AXTitle": "Report"}, "w2": {"AXTitle": "Report"}}})");
        auto desktop = loadDesktop("selectors.json", patch);
        // Choosing "Weekly" gives w0, the first window whose title contains it; w1 and w2 do not.
        const auto window = windowForSelector(desktop, {{"windowTitle", c.wanted}});
        ASSERT_TRUE(window) << c.name;
        EXPECT_EQ(desktop.idOf(*window), c.chosen) << c.name;
        for (int i = 0; i < 3; ++i) {
            // Log entries take the form "read <element id> <attribute>".
            const std::string read = "read w" + std::to_string(i) + " AXTitle";
            EXPECT_EQ(std::count(desktop.calls().begin(), desktop.calls().end(), read), c.titleReads[i])
                << c.name << ": " << read;
        }
    }
}

TEST(WindowForSelector, AsksTheApplicationOnlyWhenTheFrontmostTitleDiffers) {
    auto desktop = loadDesktop("selectors.json");
    // When the focused window's title already matches, the application's window list is never
    // read.
    ASSERT_TRUE(windowForSelector(desktop, {{"windowTitle", "Report"}}));
    EXPECT_THAT(desktop.calls(), ::testing::Not(::testing::Contains("read editorApp AXWindows")));

    desktop.clearCalls();
    const auto list = windowForSelector(desktop, {{"windowTitle", "List"}});
    ASSERT_TRUE(list);
    EXPECT_EQ(desktop.idOf(*list), "listWindow");
    // A messaging timeout of 2 is set on the application element before its windows are queried.
    EXPECT_THAT(desktop.calls(), ::testing::Contains("setTimeout editorApp 2"));

    // Without a frontmost application there is no window to choose.
    auto none = loadDesktop("selectors.json", {{"frontmostApplication", nullptr}});
    EXPECT_FALSE(windowForSelector(none, {{"windowTitle", "List"}}));
    // The "bare" frontmost application also yields no window.
    auto bare = loadDesktop("selectors.json", {{"frontmostApplication", "bare"}});
    EXPECT_FALSE(windowForSelector(bare, {{"windowTitle", "List"}}));
}

// indexDistance returns |a - b| but caps it at INT64_MAX, because the difference can overflow. For
// instance, 0 - INT64_MIN would be INT64_MAX + 1.
TEST(IndexDistance, SaturatesAtTheLargestSignedValue) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(indexDistance(7, 6), 1);
    EXPECT_EQ(indexDistance(2, 6), 4);
    EXPECT_EQ(indexDistance(0, kMax), kMax);
    // A difference that fits stays exact: kMax - 5.
    EXPECT_EQ(indexDistance(5, kMax), kMax - 5);
    EXPECT_EQ(indexDistance(0, kMin), kMax);
    // 2 - INT64_MIN would be INT64_MAX + 3, so it saturates.
    EXPECT_EQ(indexDistance(2, kMin), kMax);
}

// Only numbers with an integral value that fits int64 are used, and 6.0 counts as 6. Fractions,
// strings, booleans, null, a missing key and out-of-range values all read as 0.
TEST(WantedIndex, OnlyIntegralNumbersInRange) {
    const struct {
        const char* target;
        std::int64_t index;
    } cases[] = {
        {R"({"index":6})", 6},
        {R"({"index":6.0})", 6},
        {R"({"index":-3})", -3},
        {R"({"index":4.5})", 0},
        {R"({"index":"7"})", 0},
        {R"({"index":true})", 0},
        {R"({"index":null})", 0},
        {R"({})", 0},
        {R"({"index":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
        {R"({"index":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
        {R"({"index":18446744073709551615})", 0},
        {R"({"index":1e300})", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(wantedIndex(json::parse(c.target)), c.index) << c.target;
}

// The highest score wins first, then the smallest distance to the wanted index, and then the
// earlier position. For index 6, "Open" sits at 2, 7 and 9, giving distances 4, 1 and 3, so 7 wins
// at y 140. "Edit" at 3 and 5 for index 4 ties at distance 1, and 3 wins at y 60. The cell at 9
// scores 121 (title + description) and beats the exact index 2. With INT64_MIN every distance
// saturates to the same value, so the earliest "Open", at 2, wins.
TEST(ResolveSelectorOnce, BestScoreThenNearestIndex) {
    // "Open" cells at positions 2, 7 and 9 (9 also described "Open all"),
    // "Edit" cells at 3 and 5; a cell at position i has y = 20 * i.
    const struct {
        const char* name;
        const char* target;
        double y;
        std::int64_t score;
    } cases[] = {
        {"nearest to index 6", R"({"role":"AXCell","title":"Open","index":6})", 140, 61},
        {"index 4.5 counts as 0", R"({"role":"AXCell","title":"Open","index":4.5})", 40, 61},
        {"index as a string counts as 0", R"({"role":"AXCell","title":"Open","index":"7"})", 40, 61},
        {"equal distance: the earlier", R"({"role":"AXCell","title":"Edit","index":4})", 60, 61},
        {"higher score wins however far", R"({"role":"AXCell","title":"Open","description":"Open all","index":2})", 180,
         121},
        {"largest index", R"({"role":"AXCell","title":"Open","index":9223372036854775807})", 180, 61},
        {"smallest index: every distance saturates", R"({"role":"AXCell","title":"Open","index":-9223372036854775808})",
         40, 61},
        {"role only", R"({"role":"AXCell","index":4})", 80, 1},
    };
    auto desktop = loadDesktop("selectors.json");
    for (const auto& c : cases) {
        // A one-entry path whose entry is the leaf, searched in the window titled "List".
        const json selector = {{"windowTitle", "List"}, {"path", {json::parse(c.target)}}};
        const json expected = {{"found", true},
                               {"score", c.score},
                               {"frame", {{"x", 1000.0}, {"y", c.y}, {"w", 400.0}, {"h", 20.0}}},
                               {"enabled", true},
                               {"role", "AXCell"}};
        // findReply turns the resolved result into the reply fields that find returns.
        EXPECT_EQ(findReply(resolveSelectorOnce(desktop, selector)), expected) << c.name;
    }
}

// The reply reports the chosen element's frame, its enabled state and its role. "value" appears
// only for some elements: italic's numeric value comes back as the text "1", while the Password
// field has none.
TEST(ResolveSelectorOnce, ReplyOfTheChosenElement) {
    auto desktop = loadDesktop("selectors.json");
    const struct {
        const char* name;
        const char* selector;
        // In the two-entry path the first entry is the leaf. Its score 201 is 1 + 200 from role
        // and identifier, so the toolbar entry adds nothing to the score.
        json reply;
    } cases[] = {
        {"disabled",
         R"({"path":[{"role":"AXButton","title":"Publish"}]})",
         {{"found", true},
          {"score", 61},
          {"frame", {{"x", 10.0}, {"y", 600.0}, {"w", 80.0}, {"h", 24.0}}},
          {"enabled", false},
          {"role", "AXButton"}}},
        {"enabled not a boolean: true",
         R"({"path":[{"role":"AXButton","title":"Share"}]})",
         {{"found", true},
          {"score", 61},
          {"frame", {{"x", 100.0}, {"y", 600.0}, {"w", 80.0}, {"h", 24.0}}},
          {"enabled", true},
          {"role", "AXButton"}}},
        {"numeric value as text",
         R"({"path":[{"role":"AXButton","identifier":"italic"},{"role":"AXToolbar"}]})",
         {{"found", true},
          {"score", 201},
          {"frame", {{"x", 200.0}, {"y", 10.0}, {"w", 30.0}, {"h", 20.0}}},
          {"enabled", true},
          {"role", "AXButton"},
          {"value", "1"}}},
        {"secure field: no value",
         R"({"path":[{"role":"AXTextField","title":"Password"}]})",
         {{"found", true},
          {"score", 61},
          {"frame", {{"x", 100.0}, {"y", 140.0}, {"w", 200.0}, {"h", 22.0}}},
          {"enabled", true},
          {"role", "AXTextField"}}},
        {"best has no frame: no runner-up",
         R"({"path":[{"role":"AXButton","title":"Ghost","description":"no frame"}]})",
         {{"found", false}}},
        {"no candidate scores", R"({"path":[{"role":"AXButton","identifier":"nothing"}]})", {{"found", false}}},
        {"no path", R"({"windowTitle":"Report"})", {{"found", false}}},
        {"path not a list", R"({"path":{"role":"AXButton"}})", {{"found", false}}},
        {"empty path", R"({"path":[]})", {{"found", false}}},
        {"an entry that is not an object", R"({"path":[{"role":"AXButton","title":"Share"},5]})", {{"found", false}}},
        {"leaf without role", R"({"path":[{"title":"Share"}]})", {{"found", false}}},
        {"leaf role not a string", R"({"path":[{"role":7,"title":"Share"}]})", {{"found", false}}},
    };
    // When the best candidate has no frame, the reply is found false; a lower-scoring candidate is
    // not used instead.
    for (const auto& c : cases)
        EXPECT_EQ(findReply(resolveSelectorOnce(desktop, json::parse(c.selector))), c.reply) << c.name;

    // Without a frontmost application there is nothing to search.
    auto none = loadDesktop("selectors.json", {{"frontmostApplication", nullptr}});
    EXPECT_EQ(findReply(resolveSelectorOnce(none, json::parse(R"({"path":[{"role":"AXButton"}]})"))),
              (json{{"found", false}}));
}

TEST(ResolveSelectorOnce, SearchesTheWindowWithTheTimeoutSet) {
    auto desktop = loadDesktop("selectors.json");
    // The timeout is set on the chosen window before its subtree is searched.
    resolveSelectorOnce(desktop, json::parse(R"({"windowTitle":"List","path":[{"role":"AXCell"}]})"));
    EXPECT_THAT(desktop.calls(), ::testing::Contains("setTimeout listWindow 2"));
    // Only the list window is searched.
    EXPECT_THAT(desktop.calls(), ::testing::Not(::testing::Contains("read docWindow AXChildren")));
}

// A desktop that changes between attempts of "find": each pause moves on to
// the next desktop of the sequence (the last one stays). Its clock starts at
// 0 and moves by the pauses only.
class ChangingDesktop final : public Platform {
public:
    // At least one stage is needed, because now() indexes stages_[stage_] starting at 0.
    explicit ChangingDesktop(std::vector<SimulatedDesktop> stages) : stages_(std::move(stages)) {}
    // Every platform call goes to the current stage, so each stage keeps its own call log.
    Element systemWideElement() override { return now().systemWideElement(); }
    Element applicationElement(std::int32_t pid) override { return now().applicationElement(pid); }
    AttributeRead copyAttributeValue(const Element& e, std::string_view a) override {
        return now().copyAttributeValue(e, a);
    }
    HitTestResult elementAtPosition(const Element& s, float x, float y) override {
        return now().elementAtPosition(s, x, y);
    }
    AXStatus setMessagingTimeout(const Element& e, float s) override { return now().setMessagingTimeout(e, s); }
    bool elementsEqual(const Element& a, const Element& b) override { return now().elementsEqual(a, b); }
    std::optional<FrontmostApplication> frontmostApplication() override { return now().frontmostApplication(); }
    std::optional<CapturedImage> captureScreen(const Rect& r) override { return now().captureScreen(r); }
    TextRecognitionResult recognizeText(const CapturedImage& i, const TextRecognitionRequest& r) override {
        return now().recognizeText(i, r);
    }
    // Time advances only through pauses; reads cost nothing on this clock.
    double wallClockSeconds() override { return clock_; }
    void pauseMicroseconds(std::uint32_t microseconds) override {
        clock_ += microseconds / 1e6;
        ++pauses_;
        // Each pause moves one stage on and stops at the last. With three stages, pauses 1, 2 and
        // 3 land on stages 1, 2 and 2.
        stage_ = std::min(stage_ + 1, stages_.size() - 1);
    }
    std::size_t pauses() const { return pauses_; }

private:
    SimulatedDesktop& now() { return stages_[stage_]; }
    std::vector<SimulatedDesktop> stages_;
    std::size_t stage_ = 0;
    std::size_t pauses_ = 0;
    double clock_ = 0;
};

// Selects the Publish button by its identifier, which the fixture shows disabled.
const json kPublish = json::parse(R"({"path":[{"role":"AXButton","identifier":"publish"}]})");

TEST(Find, AttemptsUntilFoundEnabledOrTheDeadline) {
    const struct {
        const char* name;
        json patch;
        const char* selector;
        std::int64_t timeoutMs;
        // Simulated time that each read costs, which lets a single attempt outlast a short
        // timeout.
        double readSeconds;
        // With a 1000 ms timeout and 150 ms pauses, seven pauses carry the clock from 0 to 1.05 s,
        // past the deadline.
        std::size_t pauses;
        json reply;
    } cases[] = {
        {"found and enabled at once",
         json::object(),
         R"({"path":[{"role":"AXButton","title":"Share"}]})",
         1500,
         0,
         0,
         {{"found", true},
          {"score", 61},
          {"frame", {{"x", 100.0}, {"y", 600.0}, {"w", 80.0}, {"h", 24.0}}},
          {"enabled", true},
          {"role", "AXButton"}}},
        {"timeout 0: one attempt", json::object(), R"({"path":[{"role":"AXSlider"}]})", 0, 0, 0, {{"found", false}}},
        {"negative timeout: one attempt", json::object(), R"({"path":[]})", -5, 0, 0, {{"found", false}}},
        {"not found: pauses until the deadline",
         json::object(),
         R"({"path":[{"role":"AXSlider"}]})",
         1000,
         0,
         7,
         {{"found", false}}},
        {"no path: the full timeout", json::object(), R"({"windowTitle":"Report"})", 1000, 0, 7, {{"found", false}}},
        {"stays disabled: the last attempt after the deadline",
         json::object(),
         R"({"path":[{"role":"AXButton","title":"Publish"}]})",
         1000,
         0,
         7,
         {{"found", true},
          {"score", 61},
          {"frame", {{"x", 10.0}, {"y", 600.0}, {"w", 80.0}, {"h", 24.0}}},
          {"enabled", false},
          {"role", "AXButton"}}},
        {"an attempt slower than the timeout: no pause",
         json::object(),
         R"({"path":[{"role":"AXSlider"}]})",
         100,
         0.05,
         0,
         {{"found", false}}},
        {"no window",
         {{"frontmostApplication", nullptr}},
         R"({"path":[{"role":"AXButton"}]})",
         1000,
         0,
         7,
         {{"found", false}}},
    };
    // Found but disabled keeps the polling going. The reply is then from the last attempt, the one
    // after the deadline, as the "stays disabled" case shows.
    for (const auto& c : cases) {
        auto desktop = loadDesktop("selectors.json", c.patch);
        // Each case starts its own simulated clock, with c.readSeconds charged per read.
        desktop.useSimulatedClock(1000, c.readSeconds);
        EXPECT_EQ(cmdFind(desktop, json::parse(c.selector), c.timeoutMs), c.reply) << c.name;
        // A zero or negative timeout makes one attempt with no pause. A 100 ms timeout with 0.05 s
        // reads passes its deadline during the first attempt, so there is no pause either.
        EXPECT_EQ(pauses(desktop), c.pauses) << c.name;
    }
}

TEST(Find, FollowsTheUserInterfaceAsItChanges) {
    const json enabled = {{"elements", {{"publish", {{"AXEnabled", true}}}}}};
    // This patch drops "publish" from the buttons' children, so in this stage the element no
    // longer exists.
    const json gone = {{"elements", {{"buttons", {{"children", {"share", "ghost", "archive"}}}}}}};
    {
        // Appears enabled after two pauses.
        std::vector<SimulatedDesktop> stages;
        stages.push_back(loadDesktop("selectors.json", gone));
        stages.push_back(loadDesktop("selectors.json"));
        stages.push_back(loadDesktop("selectors.json", enabled));
        ChangingDesktop desktop(std::move(stages));
        // Stage 0 lacks the button, stage 1 has it disabled and stage 2 has it enabled. Polling
        // stops once it is found enabled, after exactly two pauses; the long timeout never comes
        // into play.
        const json reply = cmdFind(desktop, kPublish, 100000);
        EXPECT_EQ(reply["enabled"], true);
        EXPECT_EQ(reply["found"], true);
        EXPECT_EQ(desktop.pauses(), 2U);
    }
    {
        // Found disabled, then gone by the last attempt.
        std::vector<SimulatedDesktop> stages;
        stages.push_back(loadDesktop("selectors.json"));
        stages.push_back(loadDesktop("selectors.json", gone));
        ChangingDesktop desktop(std::move(stages));
        // 250 ms allows pauses at 0 and 0.15 s, reaching 0.3 s. The reply comes from that last
        // attempt, where the button is gone, so the earlier disabled sighting is not kept.
        EXPECT_EQ(cmdFind(desktop, kPublish, 250), (json{{"found", false}}));
        EXPECT_EQ(desktop.pauses(), 2U);
    }
}

}  // namespace
}  // namespace velmora::testing
