// The element layer's readers, frames, focus and window fallbacks and the
// budgeted collection, checked through the calls the stand-in desktop saw.
#include "Accessibility.h"
#include "support/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace velmora::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Maps each element to its fixture id through desktop.idOf, keeping input order, so expectations
// can compare plain strings instead of element references.
std::vector<std::string> ids(const SimulatedDesktop& desktop, const std::vector<Element>& elements) {
    std::vector<std::string> result;
    for (const auto& element : elements) result.push_back(desktop.idOf(element));
    return result;
}

// Each test gets a fresh desktop loaded from layer.json, so call logs start empty; "values" is the
// element whose attributes hold values of different kinds for the reader tests.
class ElementLayer : public ::testing::Test {
protected:
    SimulatedDesktop desktop = loadDesktop("layer.json");
    Element values = desktop.element("values");
};

// Texts and numbers become strings, and an empty title stays "" rather than nullopt;
// 9007199254740993 is one past 2 to the 53rd, so reading it back exactly means the integer did not
// pass through a double, and 1e21 comes back in full digits.
TEST_F(ElementLayer, AxStringReadsTextAndNumbersOnly) {
    EXPECT_EQ(axString(desktop, values, "AXValue"), "3");
    EXPECT_EQ(axString(desktop, values, "AXHelp"), "2.5");
    EXPECT_EQ(axString(desktop, values, "AXMinValue"), "4");
    EXPECT_EQ(axString(desktop, values, "AXMaxValue"), "9007199254740993");
    EXPECT_EQ(axString(desktop, values, "AXValueIncrement"), "1000000000000000000000");
    EXPECT_EQ(axString(desktop, values, "AXTitle"), "");
    EXPECT_EQ(axString(desktop, values, "AXDescription"), "Plain text");
    // Non-text values give nullopt: the boolean AXFocused, the element AXTitleUIElement, the list
    // AXSelectedText, the refused AXSubrole and an absent name alike.
    for (const char* absent : {"AXFocused", "AXPlaceholderValue", "AXIdentifier", "AXRoleDescription", "AXSelectedText",
                               "AXSubrole", "AXTitleUIElement", "AXNotThere"})
        EXPECT_EQ(axString(desktop, values, absent), std::nullopt) << absent;
}

// Whole-valued doubles print without a fraction, so -2.0 gives "-2" as the integer -7 gives "-7",
// while very small magnitudes switch to exponent form.
TEST_F(ElementLayer, NumberTextOfFractionsReadsBack) {
    EXPECT_EQ(numberText(AXNumber{0.1}), "0.1");
    EXPECT_EQ(numberText(AXNumber{-0.5}), "-0.5");
    EXPECT_EQ(numberText(AXNumber{std::int64_t{-7}}), "-7");
    EXPECT_EQ(numberText(AXNumber{-2.0}), "-2");
    EXPECT_EQ(numberText(AXNumber{1e-7}), "1e-07");
}

// Only true booleans count: the text AXDescription and the refused AXSubrole give nullopt, never
// false.
TEST_F(ElementLayer, AxBoolCountsOnlyBooleans) {
    EXPECT_EQ(axBool(desktop, values, "AXFocused"), true);
    EXPECT_EQ(axBool(desktop, values, "AXSelected"), false);
    for (const char* absent : {"AXEnabled", "AXDescription", "AXSubrole", "AXPlaceholderValue", "AXNotThere"})
        EXPECT_EQ(axBool(desktop, values, absent), std::nullopt) << absent;
}

// A single element is the only value accepted; the trailing notes name what each rejected
// attribute holds in the fixture.
TEST_F(ElementLayer, AxElementAttrCountsOnlyElements) {
    const auto label = axElementAttr(desktop, values, "AXTitleUIElement");
    ASSERT_TRUE(label);
    EXPECT_EQ(desktop.idOf(*label), "label");
    EXPECT_EQ(axElementAttr(desktop, values, "AXParent"), std::nullopt);        // a text
    EXPECT_EQ(axElementAttr(desktop, values, "AXSelectedText"), std::nullopt);  // a list
    EXPECT_EQ(axElementAttr(desktop, values, "AXSubrole"), std::nullopt);       // refused
}

// Elements of a list come back in list order; a non-list, a refused read or a lone element all
// give an empty vector rather than nullopt.
TEST_F(ElementLayer, AxChildrenKeepsTheElementsOfAListInOrder) {
    EXPECT_THAT(ids(desktop, axChildren(desktop, values, "AXChildren")), ElementsAre("first", "second"));
    EXPECT_THAT(axChildren(desktop, values, "AXRows"), IsEmpty());              // not a list
    EXPECT_THAT(axChildren(desktop, values, "AXWindows"), IsEmpty());           // refused
    EXPECT_THAT(axChildren(desktop, values, "AXLinkedUIElements"), IsEmpty());  // a single element
    // Each read hands out fresh references; sameness goes through the platform.
    const auto once = axChildren(desktop, values, "AXChildren");
    const auto again = axChildren(desktop, values, "AXChildren");
    EXPECT_NE(&once[0].ref(), &again[0].ref());
    EXPECT_TRUE(desktop.elementsEqual(once[0], again[0]));
    EXPECT_FALSE(desktop.elementsEqual(once[0], again[1]));
}

// AXFrame is read first and used when it holds a rectangle; otherwise AXPosition then AXSize are
// read and combined, and each reads list is the exact call log that makes the fallback order
// checkable.
TEST_F(ElementLayer, AxFrameTakesTheRectangleElsePositionAndSize) {
    const struct {
        const char* element;
        std::optional<std::array<double, 4>> frame;
        std::vector<std::string> reads;
    } cases[] = {
        {"frameRect", std::array{1.5, 2.0, 3.0, 4.0}, {"AXFrame"}},
        {"framePositionSize", std::array{10.0, 20.0, 30.0, 40.0}, {"AXFrame", "AXPosition", "AXSize"}},
        {"framePositionOnly", std::nullopt, {"AXFrame", "AXPosition", "AXSize"}},
        {"frameHoldsPoint", std::array{10.0, 20.0, 30.0, 40.0}, {"AXFrame", "AXPosition", "AXSize"}},
        {"frameRefused", std::array{10.0, 20.0, 30.0, 40.0}, {"AXFrame", "AXPosition", "AXSize"}},
        {"frameSwapped", std::nullopt, {"AXFrame", "AXPosition", "AXSize"}},
        {"frameSizeMissingValue", std::nullopt, {"AXFrame", "AXPosition", "AXSize"}},
        {"label", std::nullopt, {"AXFrame", "AXPosition"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // Clearing the log per case keeps one case's reads from leaking into the next case's
        // expectation.
        desktop.clearCalls();
        // For "label" the log ends after AXPosition: a position that yields nothing stops the
        // fallback before AXSize is read.
        const auto frame = axFrame(desktop, desktop.element(c.element));
        ASSERT_EQ(frame.has_value(), c.frame.has_value());
        if (frame) {
            EXPECT_EQ(frameJson(*frame),
                      json({{"x", (*c.frame)[0]}, {"y", (*c.frame)[1]}, {"w", (*c.frame)[2]}, {"h", (*c.frame)[3]}}));
        }
        std::vector<std::string> expected;
        for (const auto& attribute : c.reads) expected.push_back("read " + std::string(c.element) + " " + attribute);
        EXPECT_EQ(desktop.calls(), expected);
    }
}

// The tree of layer.json:  root(AXGroup) -> a(AXButton) -> a1(AXTextField)
//                                                      -> a2(AXGroup) -> a2x(AXButton)
//                                       -> b(AXButton)
//                                       -> c(AXGroup) -> c1(AXButton, children refused)
class CollectByRole : public ElementLayer {
protected:
    // The walk's result: ids collected, the budget left over (collectByRole lowers it through its
    // reference argument) and the calls the desktop saw.
    struct Walk {
        std::vector<std::string> found;
        std::int64_t budget;
        std::vector<std::string> calls;
    };
    // The walk always starts at "root" with depth 0, so maxDepth counts levels below root.
    Walk walk(const RoleSet& roles, std::int64_t maxDepth, std::int64_t budget) {
        desktop.clearCalls();
        std::vector<Element> into;
        collectByRole(desktop, desktop.element("root"), roles, 0, maxDepth, budget, into);
        return {ids(desktop, into), budget, desktop.calls()};
    }
    // The elements visited, in the order of their "AXRole" reads.
    static std::vector<std::string> visited(const Walk& w) {
        std::vector<std::string> result;
        for (const auto& call : w.calls)
            if (call.ends_with(" AXRole")) result.push_back(call.substr(5, call.size() - 5 - 7));
        return result;
    }
    const RoleSet buttons{"AXButton"};
};

// All eight elements are visited, each costing one from the budget (100 to 92) and each logging a
// role read then a children read, 16 calls in all; c1's refused children still log their read.
TEST_F(CollectByRole, WalksInPreOrderReadingRoleThenChildren) {
    const auto w = walk(RoleSet{"AXButton", "AXGroup"}, 35, 100);
    EXPECT_THAT(w.found, ElementsAre("root", "a", "a2", "a2x", "b", "c", "c1"));
    EXPECT_EQ(w.budget, 100 - 8);
    EXPECT_THAT(visited(w), ElementsAre("root", "a", "a1", "a2", "a2x", "b", "c", "c1"));
    EXPECT_THAT(std::vector(w.calls.begin(), w.calls.begin() + 4),
                ElementsAre("read root AXRole", "read root AXChildren", "read a AXRole", "read a AXChildren"));
    EXPECT_EQ(w.calls.size(), 16u);
}

// A budget already at or below zero stops the walk before the first read and is handed back
// unchanged.
TEST_F(CollectByRole, ZeroOrNegativeBudgetReadsNothing) {
    for (const std::int64_t budget : {0, -3}) {
        const auto w = walk(buttons, 35, budget);
        EXPECT_THAT(w.found, IsEmpty());
        EXPECT_EQ(w.budget, budget);
        EXPECT_THAT(w.calls, IsEmpty());
    }
}

// Root uses the whole budget, yet its children are still read before the empty budget keeps them
// from being visited.
TEST_F(CollectByRole, BudgetOfOneVisitsOnlyTheStartingElement) {
    const auto w = walk(RoleSet{"AXGroup"}, 35, 1);
    EXPECT_THAT(w.found, ElementsAre("root"));
    EXPECT_EQ(w.budget, 0);
    EXPECT_THAT(w.calls, ElementsAre("read root AXRole", "read root AXChildren"));
}

// With maxDepth 0 only root is visited (50 to 49); its children list is still read, but no child
// is entered.
TEST_F(CollectByRole, MaxDepthZeroVisitsOnlyTheStartingElementButReadsItsChildren) {
    const auto w = walk(RoleSet{"AXGroup"}, 0, 50);
    EXPECT_THAT(w.found, ElementsAre("root"));
    EXPECT_EQ(w.budget, 49);
    EXPECT_THAT(w.calls, ElementsAre("read root AXRole", "read root AXChildren"));
}

// a2 sits at depth 2, so it is visited and its children read, while a2x at depth 3 is never
// visited; the seven visits leave 43.
TEST_F(CollectByRole, MatchesAtMaxDepthAreCollectedAndDeeperOnesNotVisited) {
    const auto w = walk(buttons, 2, 50);
    EXPECT_THAT(w.found, ElementsAre("a", "b", "c1"));  // a2x lies at depth 3
    EXPECT_THAT(visited(w), ElementsAre("root", "a", "a1", "a2", "b", "c", "c1"));
    EXPECT_THAT(w.calls, ::testing::Contains("read a2 AXChildren"));
    EXPECT_EQ(w.budget, 50 - 7);
}

// root, a and a1 spend the budget of 3; after a1's children read nothing else is entered, so the
// button b is never reached.
TEST_F(CollectByRole, BudgetRunningOutInTheFirstSubtreeSkipsTheRest) {
    const auto w = walk(buttons, 35, 3);
    EXPECT_THAT(w.found, ElementsAre("a"));
    EXPECT_EQ(w.budget, 0);
    EXPECT_THAT(visited(w), ElementsAre("root", "a", "a1"));
    EXPECT_EQ(w.calls.back(), "read a1 AXChildren");
}

// Membership is exact: a lowercase role or one with a trailing space is not in either set.
TEST_F(CollectByRole, RoleSetsHoldTheirSixRoles) {
    EXPECT_EQ(containerStopRoles().size(), 6u);
    for (const char* role : {"AXWebArea", "AXWindow", "AXScrollArea", "AXApplication", "AXSheet", "AXDrawer"})
        EXPECT_TRUE(containerStopRoles().contains(role)) << role;
    EXPECT_EQ(formFieldRoles().size(), 6u);
    for (const char* role : {"AXTextField", "AXTextArea", "AXComboBox", "AXCheckBox", "AXPopUpButton", "AXRadioButton"})
        EXPECT_TRUE(formFieldRoles().contains(role)) << role;
    EXPECT_FALSE(containerStopRoles().contains("axwindow"));
    EXPECT_FALSE(formFieldRoles().contains("AXTextField "));
}

// Focus is looked for on the system-wide element, then in its focused application, then in the
// frontmost application; a value that is not an element, such as the text in the third patch,
// falls through like a missing one.
TEST(FocusedElement, FallsBackFromSystemToFocusedApplicationToFrontmostApplication) {
    const struct {
        const char* name;
        const char* patch;
        std::optional<std::string> focused;
        std::vector<std::string> calls;
    } cases[] = {
        {"system-wide focus", R"({})", "systemFocus", {"systemWide", "read systemWide AXFocusedUIElement"}},
        {"focused application",
         R"({"systemWide":{"AXFocusedUIElement":{"element":null,"status":"noValue"}}})",
         "appFocus",
         {"systemWide", "read systemWide AXFocusedUIElement", "read systemWide AXFocusedApplication",
          "read otherApp AXFocusedUIElement"}},
        {"frontmost application",
         R"({"systemWide":{"AXFocusedUIElement":"text","AXFocusedApplication":null}})",
         "frontFocus",
         {"systemWide", "read systemWide AXFocusedUIElement", "read systemWide AXFocusedApplication", "frontmost",
          "application 700", "read frontApp AXFocusedUIElement"}},
        {"focused application without focus",
         R"({"systemWide":{"AXFocusedUIElement":null},"elements":{"otherApp":{"AXFocusedUIElement":null}}})",
         "frontFocus",
         {"systemWide", "read systemWide AXFocusedUIElement", "read systemWide AXFocusedApplication",
          "read otherApp AXFocusedUIElement", "frontmost", "application 700", "read frontApp AXFocusedUIElement"}},
        {"nothing anywhere",
         R"({"systemWide":null,"frontmostApplication":null})",
         std::nullopt,
         {"systemWide", "read systemWide AXFocusedUIElement", "read systemWide AXFocusedApplication", "frontmost"}},
        {"frontmost application without focus",
         R"({"systemWide":null,"applications":{"front":{"element":null}}})",
         std::nullopt,
         {"systemWide", "read systemWide AXFocusedUIElement", "read systemWide AXFocusedApplication", "frontmost",
          "application 700", "read app:700 AXFocusedUIElement"}},
    };
    // Each case loads layer.json with its own JSON patch on top, so the expected call lists start
    // from an empty log.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = loadDesktop("layer.json", json::parse(c.patch));
        const auto focused = resolveFocusedElement(desktop);
        // The first case stops after one read; the last shows that when the frontmost
        // application's own element yields no focus, the result is nullopt with nothing further
        // tried.
        EXPECT_EQ(focused ? std::optional(desktop.idOf(*focused)) : std::nullopt, c.focused);
        EXPECT_EQ(desktop.calls(), c.calls);
    }
}

// The focused window is taken first, else the first element of AXWindows; the bundle id is read
// independently, so it survives a missing window, and a window without a title gives nullopt.
TEST(FrontmostWindow, TakesTheFocusedWindowElseTheFirstWindowElement) {
    const struct {
        const char* name;
        const char* patch;
        std::optional<std::string> window, title, bundleId;
    } cases[] = {
        {"focused window without title", R"({})", "windowB", std::nullopt, "com.example.front"},
        {"first element of the windows", R"({"elements":{"frontApp":{"AXFocusedWindow":"not an element"}}})", "windowA",
         "First", "com.example.front"},
        {"no window at all", R"({"elements":{"frontApp":{"AXFocusedWindow":null,"AXWindows":["a text"]}}})",
         std::nullopt, std::nullopt, "com.example.front"},
        {"application without bundle identifier", R"({"frontmostApplication":"other"})", std::nullopt, std::nullopt,
         std::nullopt},
        {"no frontmost application", R"({"frontmostApplication":null})", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = loadDesktop("layer.json", json::parse(c.patch));
        const auto front = frontmostWindow(desktop);
        EXPECT_EQ(front.window ? std::optional(desktop.idOf(*front.window)) : std::nullopt, c.window);
        EXPECT_EQ(front.title, c.title);
        EXPECT_EQ(front.bundleId, c.bundleId);
        // No case may set a timeout, whichever fallback it takes.
        EXPECT_TRUE(std::none_of(desktop.calls().begin(), desktop.calls().end(),
                                 [](const std::string& call) { return call.starts_with("setTimeout"); }));
    }
}

// With a focused window present, AXWindows is never read; the only attribute read after it is that
// window's AXTitle.
TEST(FrontmostWindow, ReadsTheWindowsOnlyWithoutAFocusedWindow) {
    auto desktop = loadDesktop("layer.json");
    frontmostWindow(desktop);
    EXPECT_THAT(desktop.calls(),
                ElementsAre("frontmost", "application 700", "read frontApp AXFocusedWindow", "read windowB AXTitle"));
}

}  // namespace
}  // namespace velmora::testing
