// "structure": the first collection's rows and cells, the add affordance,
// and the rows of recognised text when the window exposes no collection.
#include "Commands.h"
#include "Dispatch.h"
#include "Structure.h"
#include "support/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

// True when any recorded platform call begins with "capture"; rfind with position 0 only checks
// for a match at the start. The tests use it to show whether the text fallback captured the
// screen.
bool captured(const SimulatedDesktop& desktop) {
    const auto& calls = desktop.calls();
    return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("capture", 0) == 0; });
}

// The fixture with merge patches applied one after the other (merging the
// patches first would drop their nulls).
SimulatedDesktop loadPatched(std::initializer_list<json> patches) {
    json fixture = fixtureJson("structure.json");
    // Patches apply in list order, so a later patch overrides keys set by an earlier one;
    // NotFoundCases relies on this to apply its case patch after kNoCollection and the empty
    // screen.
    for (const auto& patch : patches) fixture.merge_patch(patch);
    return SimulatedDesktop::fromJson(fixture);
}

// The window without its table, so that the text fallback runs.
const json kNoCollection = {{"elements", {{"win", {{"children", {"toolbar"}}}}}}};

// A screen whose text covers the window's frame (0, 0, 800, 600): count
// lines, line i at box (0, 1 - (i + 1) / 128, 0.5, 1 / 128), with the given
// texts at chosen positions.
json screenOfLines(int count, const std::map<int, std::string>& texts = {}) {
    json observations = json::array();
    for (int i = 0; i < count; ++i) {
        const auto it = texts.find(i);
        const std::string text = it != texts.end() ? it->second : "Line " + std::to_string(i);
        observations.push_back(
            {{"text", text}, {"confidence", 0.75}, {"box", {0, 1 - (i + 1) / 128.0, 0.5, 1 / 128.0}}});
    }
    // The screen has a single region whose rect equals the window frame, so boxes scale by 800
    // across and 600 down.
    return {{"screen", {{"regions", {{{"rect", {0, 0, 800, 600}}, {"observations", observations}}}}}}};
}

// The reply is compared whole. Cells without a readable value omit "value", a cell with nothing
// readable is {}, and a value of one space is kept as " ". Row 1 has no cells of its own, so the
// row itself stands as its one cell with role AXRow.
TEST(Structure, DescribesTheFirstCollectionRowByRow) {
    auto desktop = loadDesktop("structure.json");
    EXPECT_EQ(cmdStructure(desktop), json::parse(R"({
        "found": true, "containerRole": "AXTable", "rowCount": 2,
        "containerFrame": {"x": 0, "y": 40, "w": 800, "h": 560},
        "addAffordance": {"title": "New Folder", "frame": {"x": 700, "y": 10, "w": 24, "h": 24}},
        "rows": [
          {"index": 0, "frame": {"x": 0, "y": 60, "w": 800, "h": 20}, "cells": [
            {"role": "AXCell", "value": "Report.pdf", "frame": {"x": 0, "y": 60, "w": 300, "h": 20}},
            {"role": "AXCell", "value": " "},
            {"role": "AXCell", "value": "3"},
            {"role": "AXCell", "value": "four down"},
            {"role": "AXCell"},
            {}
          ]},
          {"index": 1, "cells": [{"role": "AXRow", "value": "Summary"}]}
        ]})"));
    // A collection was found, so the screen is never captured.
    EXPECT_FALSE(captured(desktop));
}

TEST(Structure, RowSourcesAndTheRowLimit) {
    // Each patch is a merge patch. A null deletes the table's AXRows, and arrays replace the
    // fixture's children wholesale.
    const struct {
        const char* name;
        json patch;
        std::vector<std::string> firstCellValues;
    } cases[] = {
        {"without AXRows, only the children of role AXRow, after a header group",
         {{"elements",
           {{"table", {{"AXRows", nullptr}, {"children", {"header", "row0", "row1", "row2"}}}},
            {"row2", {{"AXRole", "AXRow"}, {"AXTitle", "Third"}}}}}},
         {"Report.pdf", "Summary", "Third"}},
        {"without AXRows and AXRow children, every child",
         {{"elements",
           {{"table", {{"AXRows", {{"status", "noValue"}}}, {"children", {"header", "other"}}}},
            {"other", {{"AXRole", "AXGroup"}, {"AXValue", "Other"}}}}}},
         {"Name", "Other"}},
        {"an empty AXRows list falls back to the children",
         {{"elements", {{"table", {{"AXRows", json::array()}}}}}},
         {"Report.pdf", "Summary"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = loadDesktop("structure.json", c.patch);
        // serializeRows is called on the table directly, so only row collection is exercised and
        // the add affordance plays no part.
        const json rows = serializeRows(desktop, desktop.element("table"));
        std::vector<std::string> values;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Indices count the kept rows from 0, so a skipped header child leaves no gap.
            EXPECT_EQ(rows[i]["index"], i);
            values.push_back(rows[i]["cells"][0].value("value", "<none>"));
        }
        EXPECT_EQ(values, c.firstCellValues);
    }
}

// 350 rows referenced through AXRows, and 45 cells under the first row, both exceed the limits.
TEST(Structure, KeepsTheFirst200RowsAndTheFirst40Cells) {
    json elements = json::object();
    json rowRefs = json::array();
    for (int i = 0; i < 350; ++i) {
        const std::string id = "big" + std::to_string(i);
        rowRefs.push_back({{"element", id}});
        elements[id] = {{"AXRole", "AXRow"}, {"AXTitle", "row " + std::to_string(i)}};
    }
    json cells = json::array();
    for (int i = 0; i < 45; ++i) {
        const std::string id = "wide" + std::to_string(i);
        cells.push_back(id);
        elements[id] = {{"AXRole", "AXCell"}, {"AXValue", std::to_string(i)}};
    }
    elements["big0"]["children"] = cells;
    // The patch replaces only the table's AXRows, in the {"element": id} reference form. The
    // table's other fixture keys stay.
    elements["table"] = {{"AXRows", rowRefs}};
    auto desktop = loadDesktop("structure.json", {{"elements", elements}});

    const json reply = cmdStructure(desktop);
    // rowCount reports the kept rows, 200, not the 350 that exist.
    EXPECT_EQ(reply["rowCount"], 200);
    ASSERT_EQ(reply["rows"].size(), 200U);
    EXPECT_EQ(reply["rows"][199]["index"], 199);
    EXPECT_EQ(reply["rows"][199]["cells"], json::parse(R"([{"role": "AXRow", "value": "row 199"}])"));
    ASSERT_EQ(reply["rows"][0]["cells"].size(), 40U);
    EXPECT_EQ(reply["rows"][0]["cells"][39]["value"], "39");
    // Rows and cells past the limits are never read, not merely dropped from the reply. The
    // trailing space keeps the prefix from matching longer ids.
    EXPECT_THAT(desktop.calls(), Not(Contains(StartsWith("read big200 "))));
    EXPECT_THAT(desktop.calls(), Not(Contains(StartsWith("read wide40 "))));
}

TEST(Structure, CellValueSearchHasAFreshBudgetOf60PerCell) {
    // A cell with `empty` empty children before one that holds text: the
    // cell itself and the empty children use up the budget first.
    const auto cellWith = [](int empty) {
        json elements = {{"cell", {{"AXRole", "AXCell"}}}};
        json children = json::array();
        for (int i = 0; i < empty; ++i) {
            children.push_back("e" + std::to_string(i));
            elements["e" + std::to_string(i)] = {{"AXRole", "AXGroup"}, {"AXValue", ""}};
        }
        children.push_back("text");
        elements["text"] = {{"AXValue", "found"}};
        elements["cell"]["children"] = children;
        return elements;
    };
    // Budget 60: the cell costs 1 and 58 empty children cost 58, so "text" is the 60th element
    // visited and is found. With 59 empty children the budget is spent before "text". Either way
    // it ends at 0.
    for (const auto& [empty, expected] : {std::pair{58, true}, std::pair{59, false}}) {
        SCOPED_TRACE(empty);
        auto desktop = loadDesktop("structure.json", {{"elements", cellWith(empty)}});
        std::int64_t budget = 60;
        const auto value = firstValueInSubtree(desktop, desktop.element("cell"), 0, budget);
        EXPECT_EQ(value.has_value(), expected);
        EXPECT_EQ(budget, 0);
    }

    // Every cell of a row starts again at 60.
    json elements = cellWith(59);
    elements["cell2"] = {{"AXRole", "AXCell"}, {"AXTitle", "second"}};
    elements["row1"] = {{"children", {"cell", "cell2"}}};
    auto desktop = loadDesktop("structure.json", {{"elements", elements}});
    const json rows = serializeRows(desktop, desktop.element("table"));
    EXPECT_EQ(rows[1]["cells"], json::parse(R"([{"role": "AXCell"}, {"role": "AXCell", "value": "second"}])"));

    // The depth limit: text four levels down is found, five levels down not.
    std::int64_t budget = 60;
    // The depth argument starts at 0 for the cell itself. The fixture's deep4Cell and deep5Cell
    // hold text four and five levels down.
    EXPECT_EQ(firstValueInSubtree(desktop, desktop.element("deep4Cell"), 0, budget), "four down");
    budget = 60;
    EXPECT_EQ(firstValueInSubtree(desktop, desktop.element("deep5Cell"), 0, budget), std::nullopt);
    // Past the depth limit the element is not even read, not merely ignored.
    EXPECT_THAT(desktop.calls(), Not(Contains("read b5 AXValue")));
    // An exhausted budget reads nothing.
    desktop.clearCalls();
    budget = 0;
    EXPECT_EQ(firstValueInSubtree(desktop, desktop.element("nameCell"), 0, budget), std::nullopt);
    // With budget 0 the search returns before any platform read, even on the cell itself.
    EXPECT_TRUE(desktop.calls().empty());
}

TEST(Structure, AddPatterns) {
    // The pattern lengths are pinned, so any edit to either pattern text makes this test fail and
    // its cases must be checked again.
    EXPECT_EQ(kButtonAddPattern.size(), 47U);
    EXPECT_EQ(kLineAddPattern.size(), 42U);
    // Each case runs against both patterns. Matching ignores case ("ADD"), needs whole words
    // ("Addition", "renew" and "add_item" fail, "re-insert" matches), and accepts a lone "+" with
    // white space around it but not "++" or "+ more". Only the button pattern accepts "Surplus"
    // and "PLUS".
    const struct {
        const char* text;
        bool button;
        bool line;
    } cases[] = {
        {"Add", true, true},
        {"ADD", true, true},
        {"Addition", false, false},
        {"New Folder", true, true},
        {"Create", true, true},
        {"Insert row", true, true},
        {"re-insert", true, true},
        {"renew", false, false},
        {"+", true, true},
        {"  +  ", true, true},
        {"\t+\n", true, true},
        {"++", false, false},
        {"+ more", false, false},
        {"Surplus", true, false},
        {"PLUS", true, false},
        {"Share", false, false},
        {"", false, false},
        {"add_item", false, false},
        {"caf\xc3\xa9 add", true, true},
    };
    const auto button = TextPattern::compile(kButtonAddPattern);
    const auto line = TextPattern::compile(kLineAddPattern);
    ASSERT_TRUE(button && line);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(button->search(c.text), c.button);
        EXPECT_EQ(line->search(c.text), c.line);
    }
    // compile answers an empty result for a pattern that does not parse, instead of throwing.
    EXPECT_FALSE(TextPattern::compile("(unclosed"));
}

TEST(Structure, AddAffordanceFromButtonTexts) {
    // Each addBtn patch merges into the fixture's second toolbar button. A null expected means no
    // affordance is found.
    const struct {
        const char* name;
        json addBtn;  // merge patch of the toolbar's second button
        json expected;
    } cases[] = {
        {"description only: the joined text is the title", json::object(),
         json::parse(R"({"title": "New Folder", "frame": {"x": 700, "y": 10, "w": 24, "h": 24}})")},
        {"an empty title keeps its separator and is the title",
         {{"AXTitle", ""}, {"AXDescription", "Add item"}, {"AXFrame", nullptr}},
         json::parse(R"({"title": ""})")},
        {"help text counts",
         {{"AXDescription", nullptr}, {"AXHelp", "Insert a file"}, {"AXRole", "AXMenuButton"}},
         json::parse(R"({"title": "Insert a file", "frame": {"x": 700, "y": 10, "w": 24, "h": 24}})")},
        {"a title that matches through plus",
         {{"AXTitle", "Surplus"}, {"AXDescription", nullptr}},
         json::parse(R"({"title": "Surplus", "frame": {"x": 700, "y": 10, "w": 24, "h": 24}})")},
        {"a lone plus",
         {{"AXTitle", " + "}, {"AXDescription", nullptr}, {"AXRole", "AXPopUpButton"}},
         json::parse(R"({"title": " + ", "frame": {"x": 700, "y": 10, "w": 24, "h": 24}})")},
        {"two plus signs", {{"AXTitle", "++"}, {"AXDescription", nullptr}}, nullptr},
        {"Addition", {{"AXDescription", "Addition"}}, nullptr},
        {"a plus in each part joins to two plus signs", {{"AXTitle", "+"}, {"AXDescription", "+"}}, nullptr},
        {"a plus with an empty description is still a lone plus",
         {{"AXTitle", "+"}, {"AXDescription", ""}},
         json::parse(R"({"title": "+", "frame": {"x": 700, "y": 10, "w": 24, "h": 24}})")},
        {"not a button role", {{"AXRole", "AXStaticText"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = loadDesktop("structure.json", {{"elements", {{"addBtn", c.addBtn}}}});
        const auto found = findAddAffordance(desktop, desktop.element("win"));
        if (c.expected.is_null()) {
            // The streamed message is evaluated only when the check fails, that is when found
            // holds a value, so *found is safe to print here.
            EXPECT_FALSE(found) << *found;
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, c.expected);
        }
    }
}

TEST(Structure, FirstCollectionInPreOrderEvenWhenEmpty) {
    // emptyList comes before the table's scroll container in pre-order, so it wins despite having
    // no rows. It has only a role, so the reply has no containerFrame.
    auto desktop = loadDesktop(
        "structure.json",
        {{"elements",
          {{"win", {{"children", {"toolbar", "emptyList", "scroll"}}}}, {"emptyList", {{"AXRole", "AXList"}}}}}});
    EXPECT_EQ(cmdStructure(desktop), json::parse(R"({
        "found": true, "containerRole": "AXList", "rowCount": 0, "rows": [],
        "addAffordance": {"title": "New Folder", "frame": {"x": 700, "y": 10, "w": 24, "h": 24}}})"));
    EXPECT_FALSE(captured(desktop));

    // A table whose role cannot be read is no collection: the text fallback
    // runs.
    auto unknown =
        loadDesktop("structure.json", {{"elements", {{"table", {{"AXRole", {{"status", "cannotComplete"}}}}}}}});
    const json reply = cmdStructure(unknown);
    EXPECT_EQ(reply["found"], false);
    EXPECT_TRUE(captured(unknown));
}

TEST(Structure, TextRowsWhenTheWindowHasNoCollection) {
    // 120 lines with "Add to library" at index 100 and no collection in the window.
    auto desktop = loadPatched({kNoCollection, screenOfLines(120, {{100, "Add to library"}})});
    const json reply = cmdStructure(desktop);

    EXPECT_EQ(reply["found"], true);
    EXPECT_EQ(reply["source"], "ocr");
    EXPECT_EQ(reply["containerRole"], "OCR");
    // Only the first 80 lines become rows.
    EXPECT_EQ(reply["rowCount"], 80);
    ASSERT_EQ(reply["rows"].size(), 80U);
    // Line 0: box (0, 127/128, 0.5, 1/128) over the window, in points.
    const json frame0 = {{"x", 0}, {"y", 0}, {"w", 400}, {"h", 600 / 128.0}};
    EXPECT_EQ(reply["rows"][0], (json{{"index", 0},
                                      {"cells", {{{"role", "AXStaticText"}, {"value", "Line 0"}, {"frame", frame0}}}},
                                      {"frame", frame0}}));
    EXPECT_EQ(reply["rows"][79]["index"], 79);
    EXPECT_EQ(reply["rows"][79]["cells"][0]["value"], "Line 79");
    // The add line lies beyond the 80th; the button is not consulted.
    EXPECT_EQ(reply["addAffordance"],
              (json{{"title", "Add to library"},
                    {"frame", {{"x", 0}, {"y", 600 * 100 / 128.0}, {"w", 400}, {"h", 600 / 128.0}}}}));
    // Six keys: found, source, containerRole, rowCount, rows and addAffordance. No containerFrame
    // is reported for text rows.
    EXPECT_EQ(reply.size(), 6U);
    // The capture covers exactly the window frame (0, 0, 800, 600).
    EXPECT_THAT(desktop.calls(), Contains("capture 0 0 800 600"));
    EXPECT_THAT(desktop.calls(), Not(Contains("read addBtn AXDescription")));

    // Text rows without a matching line: no add affordance, not even from a
    // matching button; "Surplus" only matches buttons.
    auto plain = loadPatched({kNoCollection, screenOfLines(3, {{1, "Surplus"}})});
    const json noAdd = cmdStructure(plain);
    EXPECT_EQ(noAdd["rowCount"], 3);
    EXPECT_FALSE(noAdd.contains("addAffordance"));
}

// Each case runs after kNoCollection and an empty screen. capture tells whether the screen was
// captured. A window 4 points high or wide, or one without a frame, is not captured, yet the
// button may still be reported.
TEST(Structure, NotFoundCases) {
    const json button = json::parse(R"({"title": "New Folder", "frame": {"x": 700, "y": 10, "w": 24, "h": 24}})");
    const struct {
        const char* name;
        json patch;
        json reply;
        bool capture;
    } cases[] = {
        {"no frontmost application", {{"frontmostApplication", nullptr}}, {{"found", false}}, false},
        {"a window 4 points high",
         {{"elements", {{"win", {{"AXFrame", {{"rect", {0, 0, 800, 4}}}}}}}}},
         {{"found", false}, {"addAffordance", button}},
         false},
        {"a window 4 points wide",
         {{"elements", {{"win", {{"AXFrame", {{"rect", {0, 0, 4, 600}}}}}}}}},
         {{"found", false}, {"addAffordance", button}},
         false},
        {"a window without frame",
         {{"elements", {{"win", {{"AXFrame", nullptr}}}}}},
         {{"found", false}, {"addAffordance", button}},
         false},
        {"nothing recognised", json::object(), {{"found", false}, {"addAffordance", button}}, true},
        {"a failed capture and no button",
         {{"screen", {{"captureFails", true}}}, {"elements", {{"toolbar", {{"children", json::array()}}}}}},
         {{"found", false}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = loadPatched({kNoCollection, screenOfLines(0), c.patch});
        // The case reply plus "ok": true is what handle() returns for the "structure" command.
        EXPECT_EQ(handle(desktop, {{"cmd", "structure"}}), [&] {
            json reply = c.reply;
            reply["ok"] = true;
            return reply;
        }());
        EXPECT_EQ(captured(desktop), c.capture);
    }
}

}  // namespace
}  // namespace velmora::testing
