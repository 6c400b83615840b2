// "fields": the entries, the label sources, the candidate texts and the
// geometry of nearby labels, over tests/fixtures/fields.json.
#include "Commands.h"
#include "Fields.h"
#include "support/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {
namespace {

using nlohmann::json;

// The JSON shape frames take in a "fields" reply, used to write expected entries briefly.
json frame(double x, double y, double w, double h) { return {{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// Label sources are tried in the order title, description, placeholder, titleElement, nearby, and
// a label is trimmed while "path" keeps the raw attribute texts, as " First name\n" shows; entries
// without a value omit "value" but an empty value "" stays, and entries without a frame omit
// "frame".
TEST(Fields, ListsEveryFieldWithItsStateLabelAndStepRecord) {
    auto desktop = loadDesktop("fields.json");
    const json reply = cmdFields(desktop);
    const json expectedFields = json::array({
        {{"role", "AXTextField"},
         {"value", "Ada"},
         {"frame", frame(200, 140, 200, 22)},
         {"enabled", true},
         {"secure", false},
         {"label", "First name"},
         {"labelSource", "title"},
         {"path", {{{"role", "AXTextField"}, {"title", " First name\n"}, {"description", "ignored"}, {"index", 0}}}}},
        {{"role", "AXTextField"},
         {"frame", frame(200, 170, 200, 22)},
         {"enabled", true},
         {"secure", false},
         {"label", "Email"},
         {"labelSource", "description"},
         {"path", {{{"role", "AXTextField"}, {"title", "  "}, {"description", "Email"}, {"index", 1}}}}},
        {{"role", "AXTextField"},
         {"frame", frame(200, 200, 200, 22)},
         {"enabled", true},
         {"secure", false},
         {"label", "Search…"},
         {"labelSource", "placeholder"},
         {"path", {{{"role", "AXTextField"}, {"title", ""}, {"index", 2}}}}},
        {{"role", "AXComboBox"},
         {"value", "Norway"},
         {"frame", frame(200, 230, 200, 22)},
         {"enabled", true},
         {"secure", false},
         {"label", "Country"},
         {"labelSource", "titleElement"},
         {"path", {{{"role", "AXComboBox"}, {"index", 0}}}}},
        {{"role", "AXPopUpButton"},
         {"value", "Medium"},
         {"frame", frame(200, 260, 200, 22)},
         {"enabled", true},
         {"secure", false},
         {"label", "Name"},
         {"labelSource", "titleElement"},
         {"path", {{{"role", "AXPopUpButton"}, {"index", 0}}}}},
        {{"role", "AXTextField"},
         {"frame", frame(200, 290, 200, 22)},
         {"enabled", true},
         {"secure", false},
         {"label", "Phone"},
         {"labelSource", "nearby"},
         {"path", {{{"role", "AXTextField"}, {"index", 3}}}}},
        {{"role", "AXTextArea"},
         {"value", ""},
         {"frame", frame(200, 330, 300, 60)},
         {"enabled", true},
         {"secure", false},
         {"label", "Notes"},
         {"labelSource", "nearby"},
         {"path", {{{"role", "AXTextArea"}, {"index", 0}}}}},
        {{"role", "AXCheckBox"},
         {"value", "1"},
         {"frame", frame(200, 400, 20, 20)},
         {"enabled", false},
         {"secure", false},
         {"label", "I agree"},
         {"labelSource", "title"},
         {"path", {{{"role", "AXCheckBox"}, {"title", "I agree"}, {"index", 0}}}}},
        {{"role", "AXTextField"},
         {"subrole", "AXSecureTextField"},
         {"frame", frame(200, 430, 200, 22)},
         {"enabled", true},
         {"secure", true},
         {"label", "Password"},
         {"labelSource", "description"},
         {"path",
          {{{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"description", "Password"}, {"index", 4}}}}},
        {{"role", "AXRadioButton"},
         {"value", "0"},
         {"enabled", true},
         {"secure", false},
         {"label", "Express"},
         {"labelSource", "title"},
         {"path", {{{"role", "AXRadioButton"}, {"title", "Express"}, {"index", 0}}}}},
        {{"role", "AXRadioButton"},
         {"value", "1"},
         {"enabled", true},
         {"secure", false},
         {"path", {{{"role", "AXRadioButton"}, {"index", 1}}}}},
        {{"role", "AXTextField"},
         {"frame", frame(450, 480, -50, -20)},
         {"enabled", true},
         {"secure", false},
         {"label", "Zip"},
         {"labelSource", "nearby"},
         {"path", {{{"role", "AXTextField"}, {"index", 6}}}}},
        {{"role", "AXTextField"},
         {"frame", frame(200, 560, 100, 22)},
         {"enabled", true},
         {"secure", false},
         {"label", "Postcode"},
         {"labelSource", "title"},
         {"path", {{{"role", "AXTextField"}, {"title", "Postcode"}, {"index", 0}}}}},
    });
    // Entries are compared one by one so a failure names its index; the size check first keeps the
    // indexing in range.
    ASSERT_EQ(reply["fields"].size(), expectedFields.size()) << reply.dump(1);
    for (std::size_t i = 0; i < expectedFields.size(); ++i)
        EXPECT_EQ(reply["fields"][i], expectedFields[i]) << "entry " << i;
    // Apart from the list, the reply carries found, source, a fieldCount equal to the thirteen
    // entries, and the window's title, bundle id and frame.
    json rest = reply;
    rest.erase("fields");
    EXPECT_EQ(rest, (json{{"found", true},
                          {"source", "ax"},
                          {"fieldCount", 13},
                          {"windowTitle", "Sign up"},
                          {"appBundleId", "com.example.forms"},
                          {"windowFrame", frame(100, 100, 600, 500)}}));
    // Listing the fields includes a timeout call on the window element "signup".
    EXPECT_THAT(desktop.calls(), ::testing::Contains("setTimeout signup 2"));
}

// Without an application or a window only {"found": false} comes back; when a window exists but
// every field is dropped, found is false yet the other keys are still filled, and a null window
// title omits "windowTitle".
TEST(Fields, WindowsWithoutListableFields) {
    const struct {
        const char* name;
        json patch;
        json reply;
    } cases[] = {
        {"no frontmost application", {{"frontmostApplication", nullptr}}, {{"found", false}}},
        {"application without a window", {{"frontmostApplication", "bare"}}, {{"found", false}}},
        {"every field 1 point wide",
         json::parse(R"({"elements": {"signup": {"children": ["tiny", "heading"], "AXTitle": null}}})"),
         {{"found", false},
          {"source", "ax"},
          {"fieldCount", 0},
          {"fields", json::array()},
          {"appBundleId", "com.example.forms"},
          {"windowFrame", frame(100, 100, 600, 500)}}},
    };
    for (const auto& c : cases) {
        auto desktop = loadDesktop("fields.json", c.patch);
        EXPECT_EQ(cmdFields(desktop), c.reply) << c.name;
    }
}

// An application whose focused window is the element "window".
json oneWindowApplication() {
    return json::parse(R"({"frontmostApplication": "app",
        "applications": {"app": {"pid": 1, "element": "app"}},
        "elements": {"app": {"AXRole": "AXApplication", "AXFocusedWindow": {"element": "window"}}}})");
}

// A window holding count text fields, each in its own group; the fields at
// the given positions measure 1 point in height.
json manyFields(int count, const std::vector<int>& small) {
    json fixture = oneWindowApplication();
    json children = json::array();
    for (int i = 0; i < count; ++i) {
        const std::string id = "f" + std::to_string(i);
        const bool tiny = std::find(small.begin(), small.end(), i) != small.end();
        fixture["elements"][id] = {
            {"AXRole", "AXTextField"}, {"AXTitle", id}, {"AXFrame", {{"rect", {0, 30 * i, 100, tiny ? 1 : 22}}}}};
        children.push_back(id);
    }
    fixture["elements"]["window"] = {{"AXRole", "AXWindow"}, {"children", children}};
    return fixture;
}

// Only f0 to f119 are examined; of those, 0, 17, 60, 118 and 119 are small, leaving 115, the first
// f1 and the last f117, while the small 120 and 140 lie past the limit and change nothing.
TEST(Fields, ExaminesTheFirst120FieldsAndDropsSmallOnes) {
    auto desktop = SimulatedDesktop::fromJson(manyFields(150, {0, 17, 60, 118, 119, 120, 140}));
    const json reply = cmdFields(desktop);
    EXPECT_EQ(reply["fieldCount"], 115);
    ASSERT_EQ(reply["fields"].size(), 115U);
    EXPECT_EQ(reply["fields"][0]["label"], "f1");
    EXPECT_EQ(reply["fields"][114]["label"], "f117");
    // Fields after the 120th are never read.
    EXPECT_THAT(desktop.calls(), ::testing::Not(::testing::Contains("read f120 AXFrame")));
}

// Both collections walk the same window, so one crowded tree exhausts the text budget while
// leaving the field budget enough for the field after the same 6500 groups.
TEST(Fields, CollectionsHaveTheirOwnBudgets) {
    // 6500 groups, then a static text and a field: the texts' budget of 6000
    // runs out before the text, the fields' budget of 9000 does not.
    json fixture = oneWindowApplication();
    json children = json::array();
    for (int i = 0; i < 6500; ++i) {
        const std::string id = "g" + std::to_string(i);
        fixture["elements"][id] = {{"AXRole", "AXGroup"}};
        children.push_back(id);
    }
    fixture["elements"]["label"] = {
        {"AXRole", "AXStaticText"}, {"AXValue", "Far"}, {"AXFrame", {{"rect", {0, 0, 50, 20}}}}};
    fixture["elements"]["field"] = {{"AXRole", "AXTextField"}, {"AXFrame", {{"rect", {60, 0, 100, 20}}}}};
    children.push_back("label");
    children.push_back("field");
    fixture["elements"]["window"] = {{"AXRole", "AXWindow"}, {"children", children}};
    auto desktop = SimulatedDesktop::fromJson(fixture);
    const json reply = cmdFields(desktop);
    ASSERT_EQ(reply["fieldCount"], 1);
    // When the budget runs out before the text, the entry carries no "label" key at all rather
    // than an empty one.
    EXPECT_FALSE(reply["fields"][0].contains("label"));

    // With the groups fewer, the same text labels the field.
    auto& groups = fixture["elements"]["window"]["children"];
    // Dropping 1000 groups leaves 5500 ahead of the text, which then falls within the 6000 visits.
    groups.erase(groups.begin(), groups.begin() + 1000);
    auto smaller = SimulatedDesktop::fromJson(fixture);
    EXPECT_EQ(cmdFields(smaller)["fields"][0]["label"], "Far");
}

TEST(Fields, ATextWithABrokenSizeLabelsWhenTheGapOnItsSideIsANumber) {
    // A far edge that is not a number (a size of not-a-number, or -infinity:
    // -infinity + infinity) fails the edge and gap tests, which compare it; in
    // the overlap, min and max put the field's own edge in its place.
    const struct {
        const char* name;
        json rect;
        bool labels;
    } cases[] = {
        {"finite, left of the field", {150, 100, 40, 20}, true},
        {"width -infinity: right edge not a number", {190, 100, "-inf", 20}, false},
        {"width not a number", {150, 100, "nan", 20}, false},
        {"height not a number: overlaps through the field's edges", {150, 100, 40, "nan"}, true},
        {"height -infinity: overlaps through the field's edges", {150, 120, 40, "-inf"}, true},
        {"width +infinity, above the field", {220, 60, "inf", 20}, true},
    };
    // Every case puts the text before the field in one window, and the field spans x 200..300, y
    // 100..120.
    for (const auto& c : cases) {
        json fixture = oneWindowApplication();
        fixture["elements"]["window"] = {{"AXRole", "AXWindow"}, {"children", {"text", "field"}}};
        fixture["elements"]["text"] = {
            {"AXRole", "AXStaticText"}, {"AXValue", "Left"}, {"AXFrame", {{"rect", c.rect}}}};
        fixture["elements"]["field"] = {{"AXRole", "AXTextField"}, {"AXFrame", {{"rect", {200, 100, 100, 20}}}}};
        auto desktop = SimulatedDesktop::fromJson(fixture);
        const json reply = cmdFields(desktop);
        ASSERT_EQ(reply["fieldCount"], 1) << c.name;
        EXPECT_EQ(reply["fields"][0].value("label", ""), c.labels ? "Left" : "") << c.name;
    }
}

// In the second case "Café" ends at y 124.5, 6 points above the field at 130.5, while "Name" ends
// at 130.5 exactly, a gap of 0, so the touching text wins though collected second.
TEST(Fields, ATextWhoseXIsNotANumberSharesTheFieldsHorizontalExtent) {
    // The overlap is min(field's far edge, text's) > max(field's near edge,
    // text's); min and max keep the field's edge when the text's is not a
    // number, so such a text still counts as above the field. Frames come as
    // position and size.
    const struct {
        const char* name;
        json field;                                       // [x, y, w, h]
        std::vector<std::pair<std::string, json>> texts;  // in collection order
        const char* label;
    } cases[] = {
        {"above the field, 50 points away", {191.5, 426.5, 134.5, 22}, {{"Name", {"nan", 354.5, 129, 22}}}, "Name"},
        {"touching beats a finite text 6 points away",
         {1261.5, 130.5, 202.5, 16},
         {{"Café", {1226, 114.5, 40, 10}}, {"Name", {"nan", 110.5, 60, 20}}},
         "Name"},
    };
    // Frames are given as AXPosition and AXSize, not AXFrame, so the values travel through
    // axFrame's fallback path.
    const auto positionAndSize = [](const json& rect) {
        return json{{"AXPosition", {{"point", {rect[0], rect[1]}}}}, {"AXSize", {{"size", {rect[2], rect[3]}}}}};
    };
    for (const auto& c : cases) {
        json fixture = oneWindowApplication();
        json children = json::array();
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            const std::string id = "text" + std::to_string(i);
            json text = positionAndSize(c.texts[i].second);
            text["AXRole"] = "AXStaticText";
            text["AXValue"] = c.texts[i].first;
            fixture["elements"][id] = text;
            children.push_back(id);
        }
        json field = positionAndSize(c.field);
        field["AXRole"] = "AXTextField";
        fixture["elements"]["field"] = field;
        children.push_back("field");
        fixture["elements"]["window"] = {{"AXRole", "AXWindow"}, {"children", children}};
        auto desktop = SimulatedDesktop::fromJson(fixture);
        const json reply = cmdFields(desktop);
        ASSERT_EQ(reply["fieldCount"], 1) << c.name;
        EXPECT_EQ(reply["fields"][0].value("label", ""), c.label) << c.name;
        EXPECT_EQ(reply["fields"][0].value("labelSource", ""), "nearby") << c.name;
    }
}

// Of the nine texts only four pass; the ones kept come back trimmed and in input order.
TEST(LabelCandidates, TrimmedShortTextsWithAFrame) {
    auto desktop = loadDesktop("fields.json");
    std::vector<Element> texts;
    for (const char* id : {"heading", "countryLabel", "sizeLabel", "phoneText", "commentsLabel", "blankText",
                           "hiddenText", "titleOnlyText", "floatingText"})
        texts.push_back(desktop.element(id));
    std::vector<std::string> accepted;
    for (const auto& candidate : labelCandidates(desktop, texts)) accepted.push_back(candidate.text);
    EXPECT_THAT(accepted, ::testing::ElementsAre("Create your account", "Phone", "Comments:", "Title only"));
}

// Length counts user-perceived characters: "e" plus a combining acute counts once and each flag of
// two code points counts once, and blanks and line breaks, including U+2003 and CR LF, are trimmed
// before counting.
TEST(LabelCandidates, AtMost80CharactersCountedAsUserPerceived) {
    std::string accented80;
    for (int i = 0; i < 80; ++i) accented80 += "e\u0301";  // one character each
    const std::string plain80(80, 'x');
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"80 plain", plain80, true},
        {"81 plain", plain80 + "x", false},
        {"80 with combining marks", accented80, true},
        {"81 with combining marks", accented80 + "e\u0301", false},
        {"80 between blanks and line breaks", " \n\t" + accented80 + "\u2003\r\n", true},
        {"80 flags of two code points each",
         [] {
             std::string flags;
             for (int i = 0; i < 80; ++i) flags += "\U0001F1F3\U0001F1F4";
             return flags;
         }(),
         true},
    };
    for (const auto& c : cases) {
        // The patch replaces only phoneText's AXValue, keeping its frame, so the length of the
        // text is the only thing that varies.
        auto desktop = loadDesktop("fields.json", {{"elements", {{"phoneText", {{"AXValue", c.text}}}}}});
        const auto candidates = labelCandidates(desktop, {desktop.element("phoneText")});
        EXPECT_EQ(candidates.size(), c.accepted ? 1U : 0U) << c.name;
    }
}

// With 400 blank texts first, phoneText is the 401st and is not examined; removing one blank makes
// it the 400th, and it is found.
TEST(LabelCandidates, OnlyTheFirst400TextsAreExamined) {
    auto desktop = loadDesktop("fields.json");
    std::vector<Element> texts(400, desktop.element("blankText"));
    texts.push_back(desktop.element("phoneText"));
    EXPECT_TRUE(labelCandidates(desktop, texts).empty());
    texts.erase(texts.begin());
    EXPECT_EQ(labelCandidates(desktop, texts).size(), 1U);
}

// Own attributes win over geometry: title, then description, then placeholder, then the title
// element's value, else its title; a blank or empty text falls through, and nearby applies only
// when the field has a rectangle.
TEST(FieldLabel, SourcesInOrder) {
    const std::vector<LabelCandidate> nearby = {{"Nearby", Rect{100, 0, 50, 20}}};
    const std::optional<Rect> rect = Rect{160, 0, 100, 20};
    const struct {
        const char* name;
        json field;  // attributes of the field element "f"
        json label;  // {"label", "source"} or null
        bool withRect = true;
    } cases[] = {
        {"title", {{"AXTitle", "\tName "}, {"AXDescription", "d"}}, {"Name", "title"}},
        {"blank title: description", {{"AXTitle", " \n"}, {"AXDescription", "Email"}}, {"Email", "description"}},
        {"placeholder", {{"AXDescription", ""}, {"AXPlaceholderValue", " Search "}}, {"Search", "placeholder"}},
        {"title element value", {{"AXTitleUIElement", {{"element", "te"}}}}, {"Value", "titleElement"}},
        {"title element blank value: its title",
         {{"AXTitleUIElement", {{"element", "teBlank"}}}},
         {"Name", "titleElement"}},
        {"title element without text: nearby", {{"AXTitleUIElement", {{"element", "teEmpty"}}}}, {"Nearby", "nearby"}},
        {"title element not an element: nearby", {{"AXTitleUIElement", "te"}}, {"Nearby", "nearby"}},
        {"nothing of its own: nearby", json::object(), {"Nearby", "nearby"}},
        {"no rectangle: none", json::object(), nullptr, false},
        {"no rectangle, own title", {{"AXTitle", "Own"}}, {"Own", "title"}, false},
    };
    for (const auto& c : cases) {
        json fixture = {{"elements",
                         {{"f", c.field},
                          {"te", {{"AXValue", " Value\n"}, {"AXTitle", "t"}}},
                          {"teBlank", {{"AXValue", "  "}, {"AXTitle", "Name"}}},
                          {"teEmpty", {{"AXValue", ""}, {"AXTitle", " "}}}}}};
        auto desktop = SimulatedDesktop::fromJson(fixture);
        // A title element that is a text rather than an element, or one whose value and title are
        // both blank, falls through to the nearby candidate.
        const auto label = fieldLabel(desktop, desktop.element("f"), nearby, c.withRect ? rect : std::nullopt);
        if (c.label.is_null()) {
            EXPECT_FALSE(label) << c.name;
        } else {
            ASSERT_TRUE(label) << c.name;
            EXPECT_EQ(label->label, c.label[0]) << c.name;
            EXPECT_EQ(label->source, c.label[1]) << c.name;
        }
    }
}

// The field spans x 200..300, y 100..120; a left text must share vertical extent, sit within 320
// points and overlap by at most 3 (5 fails), and a text above must share horizontal extent beyond
// touching, sit within 60 and overlap by at most 4.
TEST(NearestLabel, LeftAndAboveWithTolerancesAndLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Rect field{200, 100, 100, 20};  // x 200..300, y 100..120
    const struct {
        const char* name;
        Rect text;
        bool qualifies;
    } cases[] = {
        {"left, gap 10", {150, 100, 40, 20}, true},
        {"left, gap -3", {150, 105, 53, 10}, true},
        {"left, right edge 205: not left", {150, 105, 55, 10}, false},
        {"left, gap 320", {-160, 100, 40, 20}, true},
        {"left, gap 320.5", {-160.5, 100, 40, 20}, false},
        {"left, touching vertically only", {150, 120, 40, 20}, false},
        {"above, gap 60", {220, 20, 40, 20}, true},
        {"above, gap 60.5", {220, 19.5, 40, 20}, false},
        {"above, bottom 4 into the field", {220, 84, 40, 20}, true},
        {"above, bottom 5 into the field", {220, 85, 40, 20}, false},
        {"above, right edge on the field's left edge", {150, 70, 50, 20}, false},
        {"diagonal above-left", {150, 60, 40, 20}, false},
        {"right of the field", {310, 100, 40, 20}, false},
        {"below the field", {220, 130, 40, 20}, false},
        {"negative size, standardised left", {190, 120, -40, -20}, true},
        {"width -infinity: right edge not a number", {190, 100, -inf, 20}, false},
        {"width not a number", {150, 100, nan, 20}, false},
        {"height not a number, left: overlaps through the field's edges", {150, 100, 40, nan}, true},
        {"width not a number, above: overlaps through the field's edges", {220, 60, nan, 20}, true},
        {"y not a number, left", {150, nan, 40, 20}, true},
        {"height -infinity, above", {220, 100, 40, -inf}, false},
    };
    // A negative size is standardised first, so {190, 120, -40, -20} becomes x 150..190, y
    // 100..120, 10 left of the field; by the same step a -infinity size leaves a far edge that is
    // not a number, which fails the gap test.
    for (const auto& c : cases) {
        const auto label = nearestLabel(field, {{"t", c.text}});
        EXPECT_EQ(label.has_value(), c.qualifies) << c.name;
    }
    // A field whose own size is broken: its broken edge fails every test it
    // enters, the overlap too (min and max take the field's edge first). Its
    // width not a number leaves its left edge at 200.
    EXPECT_EQ(nearestLabel(Rect{200, 100, nan, 20}, {{"t", {150, 100, 40, 20}}}), "t");
    EXPECT_EQ(nearestLabel(Rect{200, 100, nan, 20}, {{"t", {220, 60, 40, 20}}}), std::nullopt);
    EXPECT_EQ(nearestLabel(Rect{200, 100, 100, -inf}, {{"t", {150, 100, 40, 20}}}), std::nullopt);
    EXPECT_EQ(nearestLabel(Rect{200, 100, 100, -inf}, {{"t", {220, 60, 40, 20}}}), std::nullopt);
}

// The distance is the smaller gap when both directions apply, the smallest distance wins, and ties
// keep the earlier candidate; with no candidates the result is nullopt.
TEST(NearestLabel, SmallestDistanceWinsAndTheFirstOnTies) {
    const Rect field{200, 100, 100, 20};
    // Overlaps the top-left corner by 3 horizontally and 1 vertically:
    // left gap -3, above gap -1, distance -3.
    const LabelCandidate corner{"corner", {153, 81, 50, 20}};
    const LabelCandidate leftMinus2{"left -2", {152, 100, 50, 20}};
    const LabelCandidate leftMinus3{"left -3", {153, 100, 50, 20}};
    const LabelCandidate above5{"above 5", {220, 75, 40, 20}};
    const LabelCandidate left10{"left 10", {150, 100, 40, 20}};
    const struct {
        const char* name;
        std::vector<LabelCandidate> among;
        const char* chosen;
    } cases[] = {
        {"nearer above beats farther left", {left10, above5}, "above 5"},
        {"both ways: the smaller gap", {leftMinus2, corner}, "corner"},
        {"equal distance: the earlier", {corner, leftMinus3}, "corner"},
        {"equal distance, other order", {leftMinus3, corner}, "left -3"},
        {"touching beats gap", {left10, leftMinus2, above5}, "left -2"},
    };
    for (const auto& c : cases) EXPECT_EQ(nearestLabel(field, c.among), c.chosen) << c.name;
    EXPECT_EQ(nearestLabel(field, {}), std::nullopt);
}

}  // namespace
}  // namespace velmora::testing
