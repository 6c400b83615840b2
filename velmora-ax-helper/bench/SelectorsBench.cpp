// "fields" and "find" over a large simulated window: 9,001 elements in 300
// rows of 30, with 400 static texts (in the first 200 rows, inside the
// texts' budget) and 120 form fields (one in each of the first 120 rows).
//
// The figures include the stand-in desktop's own cost per platform call
// (decoding the fixture value and recording the call); the counter
// "calls" gives the number of platform calls per command.
#include "Commands.h"
#include "Fields.h"
#include "SimulatedDesktop.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using nlohmann::json;

constexpr int kRows = 300;
// Each row gets this many children, with ids "row<r>_0" to "row<r>_<kPerRow-1>"; the column number
// decides what kind of element each child is.
constexpr int kPerRow = 29;  // children of each row
constexpr int kTextRows = 200;
constexpr int kFieldRows = 120;

// Builds the fixture as JSON: an "elements" map keyed by id, each row a group that lists its
// children's ids, a window over all rows, and an application that points to the window and is
// named frontmost.
json largeWindow() {
    json elements = json::object();
    json rows = json::array();
    for (int r = 0; r < kRows; ++r) {
        const std::string row = "row" + std::to_string(r);
        // Rows are 40 units apart; in row 3 (y 120) the label sits at 132, the hint at 120 and the
        // field at 130.
        const double y = 40.0 * r;
        json children = json::array();
        for (int c = 0; c < kPerRow; ++c) {
            const std::string id = row + "_" + std::to_string(c);
            json element;
            // Only the first kTextRows rows get texts: column 0 is the label "Label r", column 1 a
            // hint padded with spaces and a trailing newline, narrower and placed further right.
            if (c < 2 && r < kTextRows) {
                element = {
                    {"AXRole", "AXStaticText"},
                    {"AXValue", c == 0 ? "Label " + std::to_string(r) : "  Hint for row " + std::to_string(r) + "\n"},
                    {"AXFrame", {{"rect", {c == 0 ? 10.0 : 200.0, c == 0 ? y + 12 : y, 80.0, c == 0 ? 20.0 : 10.0}}}}};
            } else if (c == 2 && r < kFieldRows) {
                // Rows 0, 3, 6 and so on get a checkbox, the rest a text field.
                element = {{"AXRole", r % 3 == 0 ? "AXCheckBox" : "AXTextField"},
                           {"AXValue", "value " + std::to_string(r)},
                           {"AXIdentifier", "field" + std::to_string(r)},
                           {"AXEnabled", true},
                           {"AXFrame", {{"rect", {100.0, y + 10, 300.0, 22.0}}}}};
                // Only even rows get a description, so row 100 (100 % 3 is 1: a text field)
                // carries "Field 100".
                if (r % 2 == 0) element["AXDescription"] = "Field " + std::to_string(r);
            } else {
                // All other children alternate between image (even column) and button (odd
                // column), titled by column, so "Item 27" is a button in every row.
                element = {{"AXRole", c % 2 == 0 ? "AXImage" : "AXButton"},
                           {"AXTitle", "Item " + std::to_string(c)},
                           {"AXFrame", {{"rect", {500.0 + 10 * c, y, 8.0, 8.0}}}}};
            }
            elements[id] = std::move(element);
            children.push_back(id);
        }
        elements[row] = {{"AXRole", "AXGroup"}, {"children", std::move(children)}};
        rows.push_back(row);
    }
    elements["window"] = {{"AXRole", "AXWindow"},
                          {"AXTitle", "Large form"},
                          {"AXFrame", {{"rect", {0, 0, 1200, 12000}}}},
                          {"children", std::move(rows)}};
    elements["app"] = {{"AXRole", "AXApplication"},
                       {"AXFocusedWindow", {{"element", "window"}}},
                       {"AXWindows", {{{"element", "window"}}}}};
    return {{"frontmostApplication", "app"},
            {"applications", {{"app", {{"pid", 42}, {"bundleId", "com.example.large"}, {"element", "app"}}}}},
            {"elements", std::move(elements)}};
}

SimulatedDesktop& desktop() {
    // Built once on first use and shared by every benchmark, so building it never counts toward a
    // measured iteration.
    static SimulatedDesktop large = [] {
        auto made = SimulatedDesktop::fromJson(largeWindow());
        made.useSimulatedClock(0);
        return made;
    }();
    return large;
}

template <typename Command>
void runCommand(benchmark::State& state, Command command) {
    auto& ax = desktop();
    std::size_t calls = 0;
    for (auto _ : state) {
        // Clearing the call record outside the timed region keeps its cost out of the figures.
        state.PauseTiming();
        ax.clearCalls();
        state.ResumeTiming();
        json reply = command(ax);
        benchmark::DoNotOptimize(reply);
        // Read after each run; the counter reports the last iteration's call count.
        calls = ax.calls().size();
    }
    state.counters["calls"] = static_cast<double>(calls);
}

void BM_Fields(benchmark::State& state) {
    runCommand(state, [](Platform& ax) {
        json reply = cmdFields(ax);
        // Throwing here makes a changed fixture fail the benchmark instead of quietly timing
        // different work.
        if (reply["fieldCount"] != kFieldRows) throw std::runtime_error("unexpected field count");
        return reply;
    });
}
BENCHMARK(BM_Fields)->Unit(benchmark::kMillisecond);

// One attempt each: the element is found and enabled at once.
void BM_FindByTitle(benchmark::State& state) {
    const json selector = {{"windowTitle", "Large form"},
                           {"path", {{{"role", "AXTextField"}, {"description", "Field 100"}, {"index", 66}}}}};
    runCommand(state, [&](Platform& ax) { return cmdFind(ax, selector, 1500); });
}
BENCHMARK(BM_FindByTitle)->Unit(benchmark::kMillisecond);

void BM_FindByIdentifier(benchmark::State& state) {
    // Row 119 is the last field row, and 119 % 3 is 2, so its field is a text field with this
    // identifier and value.
    const json selector = {{"path", {{{"role", "AXTextField"}, {"identifier", "field119"}, {"value", "value 119"}}}}};
    runCommand(state, [&](Platform& ax) { return cmdFind(ax, selector, 1500); });
}
BENCHMARK(BM_FindByIdentifier)->Unit(benchmark::kMillisecond);

// The most candidates a role gives here: every button (about 4,200).
void BM_FindAmongButtons(benchmark::State& state) {
    // Column 27 is odd and lies past the text and field columns, so every row has a button titled
    // "Item 27".
    const json selector = {{"path", {{{"role", "AXButton"}, {"title", "Item 27"}, {"index", 4000}}}}};
    runCommand(state, [&](Platform& ax) { return cmdFind(ax, selector, 1500); });
}
BENCHMARK(BM_FindAmongButtons)->Unit(benchmark::kMillisecond);

// The label geometry alone: 120 fields against 400 candidates.
void BM_NearestLabels(benchmark::State& state) {
    std::vector<LabelCandidate> candidates;
    for (int i = 0; i < 400; ++i)
        candidates.push_back({"Label " + std::to_string(i), Rect{10.0 + (i % 7), 20.0 * i, 80.0, 16.0}});
    for (auto _ : state) {
        for (int f = 0; f < 120; ++f) {
            // Field f sits at 40f + 3, just below candidate 2f; field 5 at y 203 lies near
            // candidate 10 at y 200.
            auto label = nearestLabel(Rect{100.0, 40.0 * f + 3, 300.0, 22.0}, candidates);
            benchmark::DoNotOptimize(label);
        }
    }
}
BENCHMARK(BM_NearestLabels)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
