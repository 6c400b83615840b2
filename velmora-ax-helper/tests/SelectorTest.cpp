// "selector-at": the upward walk and its stops, the step records, the sibling
// index and the window keys, over tests/fixtures/selectors.json.
#include "Accessibility.h"
#include "Commands.h"
#include "Selectors.h"
#include "support/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace velmora::testing {
namespace {

using nlohmann::json;

// Each test calls the command through this one wrapper; the reply is the JSON object that the
// tests compare either whole or key by key.
json selectorAt(SimulatedDesktop& desktop, double x, double y) { return cmdSelectorAt(desktop, x, y); }

// The walk is capped at twelve records. At (1,11) the leaf lies eleven levels below the window, so
// eleven groups plus the window make twelve. At (1,12) the twelfth record is the group just below
// the window, so the window never appears.
TEST(SelectorAt, WalkStopsAtTheWindowTheApplicationAMissingParentOrTwelveSteps) {
    auto desktop = loadDesktop("selectors.json");
    const struct {
        const char* name;
        double x, y;
        std::size_t length;
        // Both records are compared whole, so a record that carries an extra key fails just as one
        // with a key left out.
        json first;
        json last;
    } cases[] = {
        {"the window itself",
         500,
         5,
         1,
         {{"role", "AXWindow"}, {"title", "Report"}, {"value", "window value"}, {"index", 0}},
         {{"role", "AXWindow"}, {"title", "Report"}, {"value", "window value"}, {"index", 0}}},
        {"eleven levels below the window: the window is the twelfth step",
         1,
         11,
         12,
         {{"role", "AXGroup"}, {"value", "11"}, {"index", 0}},
         {{"role", "AXWindow"}, {"title", "Report"}, {"index", 0}}},
        {"twelve levels below: the window is cut off",
         1,
         12,
         12,
         {{"role", "AXGroup"}, {"value", "12"}, {"index", 0}},
         {{"role", "AXGroup"}, {"index", 1}}},
        {"twenty levels below",
         1,
         20,
         12,
         {{"role", "AXButton"}, {"title", "Deep"}, {"value", "20"}, {"index", 0}},
         {{"role", "AXGroup"}, {"index", 0}}},
        {"the application ends the walk",
         1,
         6,
         3,
         {{"role", "AXMenuBarItem"}, {"title", "File"}, {"value", "file"}, {"index", 0}},
         {{"role", "AXApplication"}, {"title", "Editor"}, {"index", 0}}},
        {"no parent",
         1,
         4,
         1,
         {{"role", "AXButton"}, {"title", "No parent"}, {"index", 0}},
         {{"role", "AXButton"}, {"title", "No parent"}, {"index", 0}}},
        {"an unresponsive parent reads as nothing and has no parent",
         1,
         5,
         2,
         {{"role", "AXButton"}, {"title", "Behind a frozen parent"}, {"index", 0}},
         {{"index", 0}}},
    };
    for (const auto& c : cases) {
        const json reply = selectorAt(desktop, c.x, c.y);
        // ASSERT here ends the whole test, not only this case, because the path checks below would
        // mean nothing without a hit.
        ASSERT_EQ(reply.value("found", false), true) << c.name;
        const json& path = reply["path"];
        // The length is checked before front() and back(), because those calls are not valid on an
        // empty array.
        ASSERT_EQ(path.size(), c.length) << c.name << ": " << path.dump();
        EXPECT_EQ(path.front(), c.first) << c.name;
        EXPECT_EQ(path.back(), c.last) << c.name;
        // The walk ends at the first window, so a path never holds two window records.
        const auto windows =
            std::count_if(path.begin(), path.end(), [](const json& r) { return r.value("role", "") == "AXWindow"; });
        EXPECT_LE(windows, 1) << c.name;
        // Only the first record may carry "value". In the "window itself" case the window is the
        // first record, so its value is kept there.
        for (std::size_t i = 1; i < path.size(); ++i)
            EXPECT_FALSE(path[i].contains("value")) << c.name << " step " << i;
    }
}

// The leaf record carries every attribute it has, while the ancestors here carry only role,
// identifier, title and index. "appName" repeats the window title, as the window-key test below
// also shows.
TEST(SelectorAt, RecordsEveryAttributeOfTheLeafAndTheWindowKeys) {
    auto desktop = loadDesktop("selectors.json");
    const json expected = {
        {"found", true},
        {"path",
         {{{"role", "AXButton"},
           {"subrole", "AXToggle"},
           {"identifier", "italic"},
           {"title", "Italic"},
           {"description", "Italic text"},
           {"roleDescription", "toggle button"},
           {"value", "1"},
           {"index", 1}},
          {{"role", "AXToolbar"}, {"identifier", "mainToolbar"}, {"index", 0}},
          {{"role", "AXWindow"}, {"title", "Report"}, {"index", 0}}}},
        {"windowTitle", "Report"},
        {"appName", "Report"},
        {"appBundleId", "com.example.editor"},
    };
    // (210,20) hits the italic toggle. Its index is 1 because "bold", another AXButton, comes
    // before it under the same parent.
    EXPECT_EQ(selectorAt(desktop, 210, 20), expected);
}

// A secure text field gives no "value". Empty strings are kept, not dropped. Role-less elements
// are indexed only among role-less siblings, and a role that cannot be read counts as none. An
// element its parent does not list gets index 0. Only the first record is checked.
TEST(SelectorAt, FirstRecordValueRules) {
    auto desktop = loadDesktop("selectors.json");
    const struct {
        const char* name;
        double x, y;
        json first;
    } cases[] = {
        {"secure text field: no value",
         100.1,
         150,
         {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"title", "Password"}, {"index", 0}}},
        {"empty title and value are kept",
         110,
         190,
         {{"role", "AXTextField"}, {"title", ""}, {"value", ""}, {"index", 1}}},
        {"role-less element counts among role-less siblings", 1, 1, {{"title", "first role-less"}, {"index", 0}}},
        {"unreadable role counts as absent", 1, 2, {{"title", "second role-less"}, {"index", 1}}},
        {"a button is not counted with role-less siblings",
         110,
         110,
         {{"role", "AXButton"}, {"title", "Submit"}, {"index", 0}}},
        {"not listed by its parent", 1, 3, {{"role", "AXButton"}, {"index", 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(selectorAt(desktop, c.x, c.y)["path"][0], c.first) << c.name;
}

// Each index counts the earlier siblings that share the element's role, in the order the parent
// lists its children. For example, "cell7" has seven like-roled siblings before it.
TEST(SiblingIndex, CountsSameRoleSiblingsInTheParentsOrder) {
    auto desktop = loadDesktop("selectors.json");
    const struct {
        const char* id;
        std::int64_t index;
    } cases[] = {
        {"bold", 0},      {"formatLabel", 0}, {"italic", 1},     {"noRole1", 0}, {"submit", 0},
        {"noRole2", 1},   {"password", 0},    {"blankValue", 1}, {"orphan", 0},  {"lonely", 0},
        {"docWindow", 0}, {"listWindow", 1},  {"cell7", 7},      {"palette", 5}, {"editorApp", 0},
    };
    // Ids are resolved through the fixture, so these checks depend on the child order written in
    // selectors.json.
    for (const auto& c : cases) EXPECT_EQ(siblingIndex(desktop, desktop.element(c.id)), c.index) << c.id;

    // Roles compare exactly: a role in another Unicode normal form is
    // another role, even though "find" would take the two as equal.
    auto forms = SimulatedDesktop::fromJson(json::parse(R"({"elements": {
        "parent": {"AXRole": "AXGroup", "children": ["nfc1", "nfd", "nfc2"]},
        "nfc1": {"AXRole": "AXCaf\u00e9"}, "nfd": {"AXRole": "AXCafe\u0301"}, "nfc2": {"AXRole": "AXCaf\u00e9"}}})"));
    // "nfd" is the only sibling with its byte sequence, so it gets 0. "nfc2" gets 1, because
    // "nfc1" comes before it and "nfd" does not count.
    EXPECT_EQ(siblingIndex(forms, forms.element("nfd")), 0);
    EXPECT_EQ(siblingIndex(forms, forms.element("nfc2")), 1);
    // sameRole compares exactly, with case mattering. Two absent roles match each other, but an
    // absent role does not match an empty one.
    EXPECT_FALSE(sameRole("AXCaf\u00e9", "AXCafe\u0301"));
    EXPECT_FALSE(sameRole("AXButton", "axbutton"));
    EXPECT_TRUE(sameRole(std::nullopt, std::nullopt));
    EXPECT_FALSE(sameRole(std::nullopt, ""));

    // Sameness goes through the platform, never by reference.
    desktop.clearCalls();
    // The recorded calls show that the element's own place is found by asking the platform whether
    // each sibling equals it, including itself.
    siblingIndex(desktop, desktop.element("italic"));
    EXPECT_THAT(desktop.calls(), ::testing::Contains("equal bold italic"));
    EXPECT_THAT(desktop.calls(), ::testing::Contains("equal italic italic"));
}

// Each patch is merged into selectors.json. With no window title, "appName" disappears along with
// "windowTitle", and only the bundle id is left. With no frontmost application, no key is added at
// all.
TEST(SelectorAt, WindowKeysComeFromTheFrontmostApplication) {
    const struct {
        const char* name;
        json patch;
        json keys;  // "windowTitle", "appName", "appBundleId" as present
    } cases[] = {
        {"focused window with a title",
         json::object(),
         {{"windowTitle", "Report"}, {"appName", "Report"}, {"appBundleId", "com.example.editor"}}},
        {"first window when none is focused",
         json::parse(R"({"elements": {"editorApp": {"AXFocusedWindow": null,
             "AXWindows": [{"element": "listWindow"}, {"element": "docWindow"}]}}})"),
         {{"windowTitle", "List"}, {"appName", "List"}, {"appBundleId", "com.example.editor"}}},
        {"window without a title",
         {{"elements", {{"docWindow", {{"AXTitle", nullptr}}}}}},
         {{"appBundleId", "com.example.editor"}}},
        {"application without a window", {{"frontmostApplication", "bare"}}, {{"appBundleId", "com.example.bare"}}},
        {"no frontmost application", {{"frontmostApplication", nullptr}}, json::object()},
    };
    for (const auto& c : cases) {
        auto desktop = loadDesktop("selectors.json", c.patch);
        // The same point gives a three-record path under every patch, so only the window keys vary
        // between cases.
        json reply = selectorAt(desktop, 110, 20);
        ASSERT_EQ(reply["found"], true) << c.name;
        EXPECT_EQ(reply["path"].size(), 3U) << c.name;
        // "found" and "path" are erased so that exactly the window keys are left to compare, and a
        // key present where it should be absent fails.
        reply.erase("found");
        reply.erase("path");
        EXPECT_EQ(reply, c.keys) << c.name;
    }
}

// Every failure, including refused access, gives the bare object {"found": false} with no "path"
// key.
TEST(SelectorAt, FailedHitTestsFindNothing) {
    const struct {
        const char* name;
        json patch;
        double x, y;
    } cases[] = {
        {"hit test fails", json::object(), 900, 900},
        {"hit test without an element", json::object(), 901, 900},
        {"nothing listed at the point", json::object(), 7, 7},
        {"accessibility refused", {{"accessDenied", true}}, 210, 20},
    };
    for (const auto& c : cases) {
        auto desktop = loadDesktop("selectors.json", c.patch);
        EXPECT_EQ(selectorAt(desktop, c.x, c.y), (json{{"found", false}})) << c.name;
    }
}

// The timeout is set on the system-wide element before the hit test and stays in force for the
// rest of the process.
TEST(SelectorAt, SetsALastingTwoSecondTimeoutBeforeTheHitTest) {
    auto desktop = loadDesktop("selectors.json");
    desktop.useSimulatedClock(0);
    // Before the command runs, an unrelated element still reports the simulated desktop's default
    // timeout.
    EXPECT_EQ(desktop.messagingTimeout(desktop.element("frozen")), SimulatedDesktop::kDefaultMessagingTimeoutSeconds);

    selectorAt(desktop, 100.1, 150);
    const auto& calls = desktop.calls();
    ASSERT_GE(calls.size(), 3U);
    EXPECT_EQ(calls[0], "systemWide");
    EXPECT_EQ(calls[1], "setTimeout systemWide 2");
    // The coordinate reaches the hit test as a float, so 100.1 becomes the nearest float,
    // 100.0999984741211.
    EXPECT_EQ(calls[2], "hitTest 100.0999984741211 150");
    // Process-wide from now on, also for references made later.
    EXPECT_EQ(desktop.messagingTimeout(desktop.element("frozen")), 2.0F);

    // Every read of an unresponsive element now waits 2 seconds.
    desktop.clearCalls();
    // (1,5) is the button behind the unresponsive parent. Each read of that parent advances the
    // simulated wall clock by the two-second timeout.
    const double before = desktop.wallClockSeconds();
    selectorAt(desktop, 1, 5);
    const auto frozenReads = std::count_if(desktop.calls().begin(), desktop.calls().end(),
                                           [](const std::string& call) { return call.rfind("read frozen ", 0) == 0; });
    EXPECT_GT(frozenReads, 0);
    // The elapsed time must be exactly two seconds per read of "frozen", so nothing else in the
    // command may advance the clock.
    EXPECT_DOUBLE_EQ(desktop.wallClockSeconds() - before, 2.0 * static_cast<double>(frozenReads));
}

}  // namespace
}  // namespace velmora::testing
