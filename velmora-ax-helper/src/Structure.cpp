/*
 * Finds the frontmost window, collects its table, outline, grid or list elements in pre-order
 * under a depth limit and a shared visit budget, and turns the first one into rows of cells. When
 * the window has no such collection, screen text recognised in the window frame becomes one row
 * per line instead. Buttons, or recognised lines, are then searched with an ICU pattern for an add
 * affordance. TextPattern compiles a pattern once and shares it between copies; the budgets are
 * plain counters passed by reference into each walk, so each walk starts from its own fresh
 * allowance.
 */
#include "Structure.h"

#include "Accessibility.h"
#include "Commands.h"
#include "VisionOCR.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <vector>

namespace velmora {

namespace {

// Collections of the window.
constexpr std::int64_t kCollectionMaxDepth = 25;
// Elements visited in the search for collections under the window, and the deepest level searched.
constexpr std::int64_t kCollectionBudget = 5000;
// Rows and cells of a collection.
constexpr std::size_t kMaxRows = 200;
// Rows kept per collection, and cells kept per row; anything beyond them is dropped from the
// reply.
constexpr std::size_t kMaxCells = 40;
// The search for a cell's value.
constexpr std::int64_t kCellValueMaxDepth = 4;
// Elements visited per cell, and the deepest level below the cell, when looking for its value.
constexpr std::int64_t kCellValueBudget = 60;
// Buttons of the window.
constexpr std::int64_t kButtonMaxDepth = 20;
// Elements visited, and the deepest level, in the search for buttons under the window.
constexpr std::int64_t kButtonBudget = 4000;
// The text fallback.
constexpr double kMinTextWindowSide = 4;
// Windows whose sides are not both larger than this get no text fallback; at most this many
// recognised lines become rows.
constexpr std::size_t kMaxTextRows = 80;

// Truncates in place to the first count items; a shorter vector is left unchanged.
template <typename T>
void keepFirst(std::vector<T>& items, std::size_t count) {
    if (items.size() > count) items.erase(items.begin() + static_cast<std::ptrdiff_t>(count), items.end());
}

Json notFound() { return {{"found", false}}; }

}  // namespace

// Held through a shared pointer to const, so copies of a TextPattern share one compiled pattern.
struct TextPattern::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

// The UTF-8 pattern is converted to UTF-16 and compiled with no flags; a failure status or a null
// pattern both give nothing.
std::optional<TextPattern> TextPattern::compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const auto source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, 0, parseError, status));
    if (U_FAILURE(status) || !compiled) return std::nullopt;
    return TextPattern(std::make_shared<const Compiled>(Compiled{std::move(compiled)}));
}

// A matcher is made for each call, so one TextPattern can be searched from several places; any ICU
// error counts as no match.
bool TextPattern::search(std::string_view text) const {
    // ICU counts lengths in int32_t; a longer text is searched in its
    // first 2^31 - 1 bytes.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

// Visits the element, then its children in order, each visit costing one unit of the shared
// budget. With a budget of 60, once 60 elements have been looked at, every remaining call returns
// nothing at once, even where a deeper value exists. AXValue is preferred over AXTitle on the same
// element.
std::optional<std::string> firstValueInSubtree(Platform& ax, const Element& element, std::int64_t depth,
                                               std::int64_t& budget) {
    if (budget < 1 || depth > kCellValueMaxDepth) return std::nullopt;
    --budget;
    if (auto value = axString(ax, element, "AXValue"); value && !value->empty()) return value;
    if (auto title = axString(ax, element, "AXTitle"); title && !title->empty()) return title;
    for (const auto& child : axChildren(ax, element, "AXChildren"))
        if (auto found = firstValueInSubtree(ax, child, depth + 1, budget)) return found;
    return std::nullopt;
}

// Rows come from AXRows, else from children whose role is AXRow, else from all children; each
// reply row keeps its index after truncation to 200.
Json serializeRows(Platform& ax, const Element& collection) {
    std::vector<Element> rows = axChildren(ax, collection, "AXRows");
    if (rows.empty()) {
        std::vector<Element> children = axChildren(ax, collection, "AXChildren");
        for (const auto& child : children)
            if (axString(ax, child, "AXRole") == "AXRow") rows.push_back(child);
        // No child has the row role, so every child stands as a row.
        if (rows.empty()) rows = std::move(children);
    }
    keepFirst(rows, kMaxRows);

    Json result = Json::array();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Element& row = rows[index];
        std::vector<Element> cells = axChildren(ax, row, "AXChildren");
        // A row without children is its own single cell.
        if (cells.empty()) cells.push_back(row);
        keepFirst(cells, kMaxCells);

        Json cellObjects = Json::array();
        for (const auto& cell : cells) {
            Json object = Json::object();
            setIfPresent(object, "role", axString(ax, cell, "AXRole"));
            // Each cell starts with a fresh budget, so one deep cell cannot starve the cells after
            // it.
            std::int64_t budget = kCellValueBudget;
            setIfPresent(object, "value", firstValueInSubtree(ax, cell, 0, budget));
            if (const auto frame = axFrame(ax, cell)) object["frame"] = frameJson(*frame);
            cellObjects.push_back(std::move(object));
        }
        Json rowObject = {{"index", index}, {"cells", std::move(cellObjects)}};
        if (const auto frame = axFrame(ax, row)) rowObject["frame"] = frameJson(*frame);
        result.push_back(std::move(rowObject));
    }
    return result;
}

// Buttons are gathered first, then tested in pre-order; the first whose joined title, description
// and help match the pattern wins.
std::optional<Json> findAddAffordance(Platform& ax, const Element& root) {
    const RoleSet buttonRoles{"AXButton", "AXMenuButton", "AXPopUpButton"};
    std::vector<Element> candidates;
    std::int64_t budget = kButtonBudget;
    collectByRole(ax, root, buttonRoles, 0, kButtonMaxDepth, budget, candidates);
    const auto pattern = TextPattern::compile(kButtonAddPattern);
    // Without a compiled pattern no candidate can be tested, so both cases answer nothing.
    if (!pattern || candidates.empty()) return std::nullopt;

    for (const auto& candidate : candidates) {
        const auto title = axString(ax, candidate, "AXTitle");
        const auto description = axString(ax, candidate, "AXDescription");
        const auto help = axString(ax, candidate, "AXHelp");
        // A part that is present but empty still adds its separator.
        std::string text;
        bool first = true;
        for (const auto* part : {&title, &description, &help}) {
            if (!*part) continue;
            if (!first) text += ' ';
            text += **part;
            first = false;
        }
        // A button with none of the three texts is skipped without searching.
        if (text.empty() || !pattern->search(text)) continue;
        // The reply's title is the button's own title when it has one, even an empty one.
        // Otherwise it is the joined text: with no title and a description of "Add item", the
        // title is "Add item".
        Json affordance = {{"title", title ? *title : text}};
        if (const auto frame = axFrame(ax, candidate)) affordance["frame"] = frameJson(*frame);
        return affordance;
    }
    return std::nullopt;
}

// Recognises text in the window's frame, measured in screen points. Each line becomes a row
// holding one AXStaticText cell, and that row and cell share the line's frame.
Json structureViaOCR(Platform& ax, const Element& window) {
    const auto frame = axFrame(ax, window);
    if (!frame) return notFound();
    // The window's size as it reports it: a negative or not-a-number side
    // is not large enough.
    if (!(frame->w > kMinTextWindowSide) || !(frame->h > kMinTextWindowSide)) return notFound();
    const std::vector<OCRLine> lines = ocrScreenLines(ax, *frame);
    if (lines.empty()) return notFound();

    Json rows = Json::array();
    // Only the first 80 lines become rows; rowCount counts these rows, not every line.
    for (std::size_t index = 0; index < lines.size() && index < kMaxTextRows; ++index) {
        const OCRLine& line = lines[index];
        const Json lineFrame = frameJson(line.frame);
        Json cell = {{"role", "AXStaticText"}, {"value", line.text}, {"frame", lineFrame}};
        rows.push_back({{"index", index}, {"cells", Json::array({std::move(cell)})}, {"frame", lineFrame}});
    }
    Json reply = {{"found", true}, {"source", "ocr"}, {"containerRole", "OCR"}, {"rowCount", rows.size()}};
    reply["rows"] = std::move(rows);

    // If the line pattern does not compile, the reply goes out without an addAffordance key.
    const auto pattern = TextPattern::compile(kLineAddPattern);
    if (!pattern) return reply;
    // Every line is searched, also those beyond the rows.
    for (const auto& line : lines) {
        if (!pattern->search(line.text)) continue;
        reply["addAffordance"] = {{"title", line.text}, {"frame", frameJson(line.frame)}};
        break;
    }
    return reply;
}

// Replies {"found": false} when there is no frontmost window. Otherwise the rows of the first
// collection found are returned, or the text fallback is used when there is none. Either reply can
// gain an addAffordance.
Json cmdStructure(Platform& ax) {
    const auto window = frontmostWindow(ax).window;
    if (!window) return notFound();

    const RoleSet collectionRoles{"AXTable", "AXOutline", "AXGrid", "AXList"};
    std::vector<Element> collections;
    std::int64_t budget = kCollectionBudget;
    collectByRole(ax, *window, collectionRoles, 0, kCollectionMaxDepth, budget, collections);

    // A found text reply is returned as it is, carrying any affordance from its own lines. A
    // not-found reply still gets a button search over the window.
    if (collections.empty()) {
        Json reply = structureViaOCR(ax, *window);
        if (reply.value("found", false)) return reply;
        if (auto affordance = findAddAffordance(ax, *window)) reply["addAffordance"] = std::move(*affordance);
        return reply;
    }

    // The first collection in pre-order; nested and later ones are ignored.
    const Element& collection = collections.front();
    // rowCount is read from the rows after truncation, so it is at most 200.
    Json rows = serializeRows(ax, collection);
    Json reply = {{"found", true},
                  {"containerRole", axString(ax, collection, "AXRole").value_or("unknown")},
                  {"rowCount", rows.size()}};
    reply["rows"] = std::move(rows);
    if (const auto frame = axFrame(ax, collection)) reply["containerFrame"] = frameJson(*frame);
    // Buttons are searched in the whole window, not only inside the collection.
    if (auto affordance = findAddAffordance(ax, *window)) reply["addAffordance"] = std::move(*affordance);
    return reply;
}

}  // namespace velmora
