// The stand-in desktop itself: fixture errors are reported clearly, and
// the platform calls answer as documented in tests/fixtures/README.md.
#include "SimulatedDesktop.h"
#include "support/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using nlohmann::json;

// Each fixture breaks exactly one rule. The message must name the offending entry by its path, as
// in "a.children" or "clock.start".
TEST(SimulatedDesktopFixture, RejectsBrokenFixturesWithAMessageNamingTheEntry) {
    const struct {
        const char* fixture;
        const char* message;
    } cases[] = {
        {R"([])", "top level must be an object"},
        {R"({"element":{}})", "unknown top-level key \"element\""},
        {R"({"elements":{"a":{"children":["b"]}}})", "a.children: no element \"b\""},
        {R"({"elements":{"a":{"children":["c"]},"b":{"children":["c"]},"c":{}}})", "child of both"},
        {R"({"elements":{"a":{"AXParent":{"element":"zz"}}}})", "a.AXParent: element reference: no element \"zz\""},
        {R"({"elements":{"a":{"AXRole":{"status":"broken"}}}})", "unknown status \"broken\""},
        {R"({"elements":{"a":{"AXFrame":{"rect":[1,2,3]}}}})", "a.AXFrame: rect: expected a list of 4 numbers"},
        {R"({"elements":{"a":{"AXFrame":{"rect":[1,2,3,"x"]}}}})", "geometry entries"},
        {R"({"elements":{"a":{"role":"AXButton"}}})", "neither an attribute"},
        {R"({"elements":{"systemWide":{}}})", "reserved"},
        {R"({"elements":{"a":{"AXValue":[null]}}})", "cannot read the value"},
        {R"({"applications":{"x":{"pid":"1"}}})", "integer \"pid\""},
        {R"({"applications":{"x":{"pid":1},"y":{"pid":1}}})", "pid used twice"},
        {R"({"frontmostApplication":"nobody"})", "\"frontmostApplication\" must name"},
        {R"({"hitTests":[{"x":1}]})", "numeric \"x\" and \"y\""},
        {R"({"hitTests":[{"x":1,"y":2,"element":"nobody"}]})", "hitTests: no element \"nobody\""},
        {R"({"clock":5})", "\"clock\" must be an object"},
        {R"({"clock":{"start":-1}})", "clock.start must be a finite number"},
        {R"({"clock":{"readSeconds":"fast"}})", "clock.readSeconds must be a finite number"},
        {R"({"clock":{"tick":1}})", "clock: bad key \"tick\""},
        {R"({"elements":{"a":{"unresponsive":"yes"}}})", "a.unresponsive must be true or false"},
    };
    // A fixture that is accepted is recorded with ADD_FAILURE and the loop goes on. An exception
    // of any type other than FixtureError escapes and fails the test.
    for (const auto& c : cases) {
        try {
            SimulatedDesktop::fromJson(json::parse(c.fixture));
            ADD_FAILURE() << "accepted " << c.fixture;
        } catch (const FixtureError& error) {
            // The match is by substring, so a message may carry more context around the expected
            // phrase.
            EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message)) << c.fixture;
        }
    }
}

// A missing file must also raise FixtureError, so callers can handle one exception type for both
// unreadable and malformed fixtures.
TEST(SimulatedDesktopFixture, SharedFixturesLoad) {
    for (const char* name : {"desktop.json", "layer.json", "inspection.json"})
        EXPECT_NO_THROW(loadDesktop(name)) << name;
    EXPECT_THROW(SimulatedDesktop::fromFile(fixturePath("missing.json")), FixtureError);
}

TEST(SimulatedDesktopCalls, AnswerAsTheFixtureSays) {
    auto desktop = loadDesktop("desktop.json");
    const Element systemWide = desktop.systemWideElement();

    // Hit tests are answered from the fixture's "hitTests" list. A listed point returns its
    // element, and the other two points return the failure statuses that the fixture gives them.
    const auto hit = desktop.elementAtPosition(systemWide, 310.5F, 40.0F);
    ASSERT_EQ(hit.status, AXStatus::success);
    EXPECT_EQ(desktop.idOf(*hit.element), "saveButton");
    EXPECT_EQ(desktop.elementAtPosition(systemWide, 600, 600).status, AXStatus::cannotComplete);
    EXPECT_EQ(desktop.elementAtPosition(systemWide, 1, 2).status, AXStatus::noValue);
    // A hit test sent to an element other than the system-wide one is refused as an illegal
    // argument, but it is still logged.
    EXPECT_EQ(desktop.elementAtPosition(desktop.element("saveButton"), 310.5F, 40.0F).status,
              AXStatus::illegalArgument);

    EXPECT_EQ(desktop.copyAttributeValue(desktop.element("toolbar"), "AXTitle").status, AXStatus::attributeUnsupported);
    const auto parent = desktop.copyAttributeValue(desktop.element("newButton"), "AXParent");
    ASSERT_TRUE(parent.value);
    // AXParent comes back as an Element inside the value's variant, and sameness is checked
    // through elementsEqual, which is logged as well.
    EXPECT_TRUE(desktop.elementsEqual(std::get<Element>(parent.value->kind), desktop.element("toolbar")));

    // An application without an element in the fixture: reads fail.
    const Element mail = desktop.applicationElement(502);
    // Application 502 has no element in the fixture, so every read of it and every timeout set on
    // it fail as an invalid element.
    EXPECT_EQ(desktop.copyAttributeValue(mail, "AXRole").status, AXStatus::invalidElement);
    EXPECT_EQ(desktop.setMessagingTimeout(mail, 2.0F), AXStatus::invalidElement);
    EXPECT_EQ(desktop.setMessagingTimeout(systemWide, 2.0F), AXStatus::success);
    EXPECT_EQ(desktop.frontmostApplication()->bundleId, "com.example.notes");

    // Elements of another desktop are foreign here.
    auto other = loadDesktop("desktop.json");
    // An element made by another desktop is logged as "foreign". It never equals a local one, and
    // reads of it fail as invalid.
    EXPECT_FALSE(desktop.elementsEqual(other.element("toolbar"), desktop.element("toolbar")));
    EXPECT_EQ(desktop.copyAttributeValue(other.element("toolbar"), "AXRole").status, AXStatus::invalidElement);

    // The log is checked in full and in order. Lookups through element() and idOf() leave no
    // entry, so only platform calls appear.
    EXPECT_THAT(
        desktop.calls(),
        ::testing::ElementsAre("systemWide", "hitTest 310.5 40", "hitTest 600 600", "hitTest 1 2", "hitTest 310.5 40",
                               "read toolbar AXTitle", "read newButton AXParent", "equal toolbar toolbar",
                               "application 502", "read app:502 AXRole", "setTimeout app:502 2",
                               "setTimeout systemWide 2", "frontmost", "equal foreign toolbar", "read foreign AXRole"));
}

// With access refused, every query fails with apiDisabled, yet the frontmost application is still
// reported, here with pid 501.
TEST(SimulatedDesktopCalls, RefusedAccessFailsEveryQueryButStillNamesTheFrontmostApplication) {
    auto desktop = loadDesktop("desktop.json", json::parse(R"({"accessDenied":true})"));
    const Element systemWide = desktop.systemWideElement();
    EXPECT_EQ(desktop.elementAtPosition(systemWide, 1, 0).status, AXStatus::apiDisabled);
    EXPECT_EQ(desktop.copyAttributeValue(systemWide, "AXFocusedUIElement").status, AXStatus::apiDisabled);
    EXPECT_EQ(desktop.setMessagingTimeout(systemWide, 2.0F), AXStatus::apiDisabled);
    EXPECT_EQ(desktop.frontmostApplication()->pid, 501);
}

}  // namespace
}  // namespace velmora::testing
