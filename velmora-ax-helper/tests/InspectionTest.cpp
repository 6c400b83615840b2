// "element-at" with its climb to a named ancestor, and "focused".
#include "Commands.h"
#include "Inspection.h"
#include "support/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace velmora::testing {
namespace {

using nlohmann::json;

// Looks for the exact log entry "read <element> <attribute>", so reading another attribute of the
// same element does not count.
bool wasRead(const SimulatedDesktop& desktop, const std::string& element, const std::string& attribute) {
    const auto& calls = desktop.calls();
    return std::find(calls.begin(), calls.end(), "read " + element + " " + attribute) != calls.end();
}

// Each x picks one fixture element hit at (x, 5). A non-blank description names an element, a
// blank one keeps the title from counting, a scroll area ends the climb, and four levels up is the
// farthest ancestor taken. A value is answered as text and left out for a secure text field.
// enabled is false unless the attribute is a boolean.
TEST(ElementAt, ClimbsToTheNearestNamedElementWithinFourLevels) {
    const struct {
        const char* name;
        double x;
        const char* reply;
    } cases[] = {
        {"a described element is answered itself", 10,
         R"({"found":true,"role":"AXImage","title":"ignored","description":"Company logo","enabled":false,
             "frame":{"x":10,"y":10,"w":32,"h":32}})"},
        {"a blank description hides the title: the parent is answered", 20,
         R"({"found":true,"role":"AXGroup","title":"Shipping","enabled":false})"},
        {"an unnamed text inside a titled button answers the button", 30,
         R"({"found":true,"role":"AXButton","title":"Send","enabled":true,"frame":{"x":100,"y":600,"w":80,"h":30}})"},
        {"a scroll area above stops the climb, even when described", 40,
         R"({"found":true,"role":"AXStaticText","value":"Hello","enabled":false,
             "frame":{"x":20,"y":100,"w":200,"h":18}})"},
        {"a hit window is answered itself", 50,
         R"({"found":true,"role":"AXWindow","title":"Document","enabled":false,"frame":{"x":0,"y":0,"w":1000,"h":700}})"},
        {"a name four levels up is answered", 60,
         R"({"found":true,"role":"AXGroup","title":"Level four","enabled":false,"frame":{"x":5,"y":6,"w":7,"h":8}})"},
        {"a name five levels up is beyond the climb", 70,
         R"({"found":true,"role":"AXStaticText","enabled":false,"frame":{"x":1,"y":2,"w":3,"h":4}})"},
        {"a numeric value is answered as text", 80,
         R"({"found":true,"role":"AXCheckBox","title":"Remember me","value":"1","enabled":true})"},
        {"enabled is false unless it is a boolean", 90,
         R"({"found":true,"role":"AXImage","description":"Badge","enabled":false})"},
        {"a secure text field answers no value", 100,
         R"({"found":true,"role":"AXTextField","subrole":"AXSecureTextField","title":"Password","enabled":false,
             "frame":{"x":300,"y":200,"w":200,"h":22}})"},
        {"an element without parent is answered itself", 110,
         R"({"found":true,"role":"AXStaticText","enabled":false})"},
        {"a hit test without element finds nothing", 120, R"({"found":false})"},
        {"a point that is not hit finds nothing", 130, R"({"found":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = loadDesktop("inspection.json");
        EXPECT_EQ(cmdElementAt(desktop, c.x, 5), json::parse(c.reply));
        // Every lookup starts by asking for the system-wide element, before the hit test.
        EXPECT_EQ(desktop.calls().at(0), "systemWide");
        EXPECT_THAT(desktop.calls(), ::testing::Not(::testing::Contains(::testing::StartsWith("setTimeout"))));
    }
}

TEST(ElementAt, ReadsNoFurtherThanTheClimbNeeds) {
    auto desktop = loadDesktop("inspection.json");
    cmdElementAt(desktop, 70, 5);  // leafFive: m5, m4, m3, m2 unnamed, m1 named at level 5
    // The climb reads m2's parent and so reaches m1, yet stops without reading m1's role or title,
    // because m1 would be a fifth level.
    EXPECT_TRUE(wasRead(desktop, "m2", "AXParent"));
    EXPECT_FALSE(wasRead(desktop, "m1", "AXRole"));
    EXPECT_FALSE(wasRead(desktop, "m1", "AXTitle"));

    // clearCalls empties the log, so each following check sees only the calls of the next lookup.
    desktop.clearCalls();
    cmdElementAt(desktop, 20, 5);  // blank description: the title is not consulted
    EXPECT_TRUE(wasRead(desktop, "blankDescription", "AXDescription"));
    EXPECT_FALSE(wasRead(desktop, "blankDescription", "AXTitle"));

    desktop.clearCalls();
    cmdElementAt(desktop, 100, 5);  // secure field: its value is never read
    EXPECT_FALSE(wasRead(desktop, "password", "AXValue"));

    desktop.clearCalls();
    cmdElementAt(desktop, 40, 5);  // the stop role is tested before the scroll area's name
    EXPECT_TRUE(wasRead(desktop, "scroller", "AXRole"));
    EXPECT_FALSE(wasRead(desktop, "scroller", "AXDescription"));
}

// A desktop that denies access and the empty simulated desktop both answer found:false rather than
// an error, for element-at and for focused alike.
TEST(ElementAt, AnswersNothingWithoutAccessibilityAccess) {
    auto desktop = loadDesktop("inspection.json", json::parse(R"({"accessDenied":true})"));
    EXPECT_EQ(cmdElementAt(desktop, 10, 5), json::parse(R"({"found":false})"));
    auto empty = SimulatedDesktop::empty();
    EXPECT_EQ(cmdElementAt(empty, 10, 5), json::parse(R"({"found":false})"));
    EXPECT_EQ(cmdFocused(empty), json::parse(R"({"found":false})"));
}

// Only the negative case is checked for making no reads. Zero levels return the element itself,
// one level reaches sendButton, and five levels reach m1, which the element-at climb stops short
// of.
TEST(EnclosingNamed, NegativeLevelsAnswerTheElementWithoutReading) {
    auto desktop = loadDesktop("inspection.json");
    EXPECT_EQ(desktop.idOf(enclosingNamed(desktop, desktop.element("sendLabel"), -1)), "sendLabel");
    EXPECT_THAT(desktop.calls(), ::testing::IsEmpty());
    EXPECT_EQ(desktop.idOf(enclosingNamed(desktop, desktop.element("sendLabel"), 0)), "sendLabel");
    EXPECT_EQ(desktop.idOf(enclosingNamed(desktop, desktop.element("sendLabel"), 1)), "sendButton");
    EXPECT_EQ(desktop.idOf(enclosingNamed(desktop, desktop.element("leafFive"), 5)), "m1");
}

// Focused replies never carry enabled and describe the focused element itself, with no climb to a
// named ancestor. selectedText is kept even when empty and left out when not reported; a secure
// text field answers neither value nor selection.
TEST(Focused, DescribesTheFocusedElementWithItsSelectedText) {
    const struct {
        const char* name;
        const char* focus;
        const char* reply;
    } cases[] = {
        {"empty selected text is answered", "emailField",
         R"({"found":true,"role":"AXTextField","description":"Email","value":"a@example.com","selectedText":""})"},
        {"no selected text key when it is not reported", "notesArea",
         R"({"found":true,"role":"AXTextArea","value":"draft"})"},
        {"a secure field answers neither value nor selection", "password",
         R"({"found":true,"role":"AXTextField","subrole":"AXSecureTextField","title":"Password",
             "frame":{"x":300,"y":200,"w":200,"h":22}})"},
        {"no lifting to a named ancestor", "sendLabel",
         R"({"found":true,"role":"AXStaticText","frame":{"x":110,"y":605,"w":60,"h":20}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop =
            loadDesktop("inspection.json", {{"systemWide", {{"AXFocusedUIElement", {{"element", c.focus}}}}}});
        EXPECT_EQ(cmdFocused(desktop), json::parse(c.reply));
        // Checked in every case, so no path of focused reads the password field's value or
        // selection, even when it is not the focused element.
        EXPECT_FALSE(wasRead(desktop, "password", "AXValue"));
        EXPECT_FALSE(wasRead(desktop, "password", "AXSelectedText"));
    }
}

TEST(Focused, NothingFocusedAnywhereAnswersNotFound) {
    // With both the system-wide element and the frontmost application removed, there is nothing
    // left to ask for focus.
    auto desktop = loadDesktop("inspection.json", json::parse(R"({"systemWide":null,"frontmostApplication":null})"));
    EXPECT_EQ(cmdFocused(desktop), json::parse(R"({"found":false})"));
}

}  // namespace
}  // namespace velmora::testing
