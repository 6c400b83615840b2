/*
 * Builds the "fingerprint" reply. The frontmost window's element tree is written as indented
 * role:title lines, limited to depth 3 and 12 children per element, and hashed with SHA-256 into
 * lowercase hex. When a region is given, the text recognised there is hashed the same way.
 */
#include "Fingerprint.h"

#include "Accessibility.h"
#include "Commands.h"
#include "VisionOCR.h"

#include <algorithm>

namespace velmora {

namespace {
constexpr std::int64_t kTreeMaxDepth = 3;
constexpr std::int64_t kTreeMaxBreadth = 12;
}  // namespace

std::string dumpAXTree(Platform& ax, const Element& element, std::int64_t depth, std::int64_t maxDepth,
                       std::int64_t maxBreadth) {
    // Indent of one space per level, and a negative depth gives none; a button titled OK at depth
    // 2 reads "  AXButton:OK".
    std::string line(static_cast<std::size_t>(std::max<std::int64_t>(depth, 0)), ' ');
    line += axString(ax, element, "AXRole").value_or("?");
    line += ':';
    line += axString(ax, element, "AXTitle").value_or("");
    if (depth >= maxDepth) return line;
    const auto children = axChildren(ax, element, "AXChildren");
    // Clamped to the child count and to zero: with 20 children and a breadth of 12 the first 12
    // are written, and a negative breadth writes none.
    const auto taken =
        static_cast<std::size_t>(std::clamp<std::int64_t>(maxBreadth, 0, static_cast<std::int64_t>(children.size())));
    for (std::size_t i = 0; i < taken; ++i) {
        line += '\n';
        line += dumpAXTree(ax, children[i], depth + 1, maxDepth, maxBreadth);
    }
    return line;
}

std::string sha256Hex(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (const std::uint8_t byte : sha256(text)) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

Json cmdFingerprint(Platform& ax, const std::optional<Rect>& region) {
    const FrontmostWindow front = frontmostWindow(ax);
    // Without a frontmost window the literal text is hashed, so axDigest is always present.
    const std::string tree =
        front.window ? dumpAXTree(ax, *front.window, 0, kTreeMaxDepth, kTreeMaxBreadth) : std::string("no-window");
    Json reply = {{"axDigest", sha256Hex(tree)}};
    setIfPresent(reply, "windowTitle", front.title);
    setIfPresent(reply, "appBundleId", front.bundleId);
    // An empty recognition (also a failed one) still gives a digest: that of
    // the empty text.
    if (region) reply["ocrDigest"] = sha256Hex(runOCR(ax, *region).text);
    return reply;
}

}  // namespace velmora
