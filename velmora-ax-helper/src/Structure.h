// Collection structure: the rows of the frontmost window's first table,
// outline, grid or list, else rows of recognised screen text, and the
// window's add affordance ("structure"; cmdStructure is declared in
// Commands.h).
#pragma once

#include "Json.h"
#include "Platform.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// What marks an add affordance in the joined texts of a button, and in a
// recognised line of text (the same without the last branch).
inline constexpr std::string_view kButtonAddPattern = R"((?i)\b(add|new|create|insert)\b|^\s*\+\s*$|plus)";
inline constexpr std::string_view kLineAddPattern = R"((?i)\b(add|new|create|insert)\b|^\s*\+\s*$)";

// A regular expression (ICU syntax, created without options) searched over
// a whole text: ^ and $ stand for its start and end.
class TextPattern {
public:
    // Nothing when the pattern does not compile.
    static std::optional<TextPattern> compile(std::string_view pattern);
    // Whether the pattern matches anywhere in the UTF-8 text (ill-formed
    // bytes read as U+FFFD).
    bool search(std::string_view text) const;

private:
    struct Compiled;
    explicit TextPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

// The rows of a collection: its "AXRows", else its children of role
// "AXRow", else all its children; at most 200 rows of at most 40 cells.
Json serializeRows(Platform& ax, const Element& collection);

// The first non-empty "AXValue" or "AXTitle" in pre-order below the element,
// down to depth 4, visiting at most budget elements (the caller sees the
// budget decreased).
std::optional<std::string> firstValueInSubtree(Platform& ax, const Element& element, std::int64_t depth,
                                               std::int64_t& budget);

// {"title", "frame"} of the first button, menu button or pop-up button
// under root whose joined title, description and help match the button
// pattern.
std::optional<Json> findAddAffordance(Platform& ax, const Element& root);

// The rows of the text recognised in the window's frame.
Json structureViaOCR(Platform& ax, const Element& window);

}  // namespace velmora
