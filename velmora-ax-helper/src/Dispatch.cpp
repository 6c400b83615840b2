#include "Dispatch.h"

#include "Commands.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace velmora {

namespace {

Json failure(std::string message) { return {{"ok", false}, {"error", std::move(message)}}; }

// A handled command answers "ok": true whatever its handler put there.
Json handled(Json reply) {
    if (!reply.is_object()) reply = Json::object();
    reply["ok"] = true;
    return reply;
}

// The point argument: "x" and "y", both numbers.
std::optional<AXPoint> pointArgument(const Json& request) {
    const auto x = number(request, "x");
    if (!x) return std::nullopt;
    const auto y = number(request, "y");
    if (!y) return std::nullopt;
    return AXPoint{*x, *y};
}

// The region argument: "x", "y", "w" and "h", all four numbers.
std::optional<Rect> regionArgument(const Json& request) {
    const auto origin = pointArgument(request);
    if (!origin) return std::nullopt;
    const auto w = number(request, "w");
    if (!w) return std::nullopt;
    const auto h = number(request, "h");
    if (!h) return std::nullopt;
    return Rect{origin->x, origin->y, *w, *h};
}

Json runPing(Platform&, const Json&) { return {{"ok", true}, {"pong", true}}; }

Json runElementAt(Platform& ax, const Json& request) {
    const auto point = pointArgument(request);
    if (!point) return failure("element-at requires numeric x,y");
    return handled(cmdElementAt(ax, point->x, point->y));
}

Json runFocused(Platform& ax, const Json&) { return handled(cmdFocused(ax)); }

Json runOcrRegion(Platform& ax, const Json& request) {
    const auto region = regionArgument(request);
    if (!region) return failure("ocr-region requires numeric x,y,w,h");
    return handled(cmdOcrRegion(ax, *region));
}

// Without all four numbers "fingerprint" goes on without a region.
Json runFingerprint(Platform& ax, const Json& request) { return handled(cmdFingerprint(ax, regionArgument(request))); }

Json runStructure(Platform& ax, const Json&) { return handled(cmdStructure(ax)); }

Json runFields(Platform& ax, const Json&) { return handled(cmdFields(ax)); }

Json runSelectorAt(Platform& ax, const Json& request) {
    const auto point = pointArgument(request);
    if (!point) return failure("selector-at requires numeric x,y");
    return handled(cmdSelectorAt(ax, point->x, point->y));
}

Json runFind(Platform& ax, const Json& request) {
    const auto selector = request.find("selector");
    if (selector == request.end() || !selector->is_object()) return failure("find requires a selector object");
    return handled(cmdFind(ax, *selector, findTimeoutMs(request)));
}

// One line per command: its name and the function that reads its
// arguments and calls its handler. Names are compared exactly, in order.
struct Command {
    std::string_view name;
    Json (*run)(Platform&, const Json&);
};
constexpr std::array kCommands{
    Command{"ping", runPing},
    Command{"element-at", runElementAt},
    Command{"focused", runFocused},
    Command{"ocr-region", runOcrRegion},
    Command{"fingerprint", runFingerprint},
    Command{"structure", runStructure},
    Command{"fields", runFields},
    Command{"selector-at", runSelectorAt},
    Command{"find", runFind},
};

}  // namespace

Json handle(Platform& ax, const Json& request) {
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) return failure("missing cmd");
    const auto& name = cmd->get_ref<const std::string&>();
    for (const auto& command : kCommands)
        if (command.name == name) return command.run(ax, request);
    return failure("unknown cmd: " + name);
}

std::int64_t findTimeoutMs(const Json& request) {
    constexpr std::int64_t kDefault = 1500;
    const auto t = number(request, "timeoutMs");
    if (!t) return kDefault;
    // A double holds every bound of this range exactly: [-2^63, 2^63).
    constexpr double kUpper = 0x1p63;
    constexpr double kLower = -0x1p63;
    if (std::isnan(*t)) return 0;
    if (*t >= kUpper) return std::numeric_limits<std::int64_t>::max();
    if (*t < kLower) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*t);  // truncation toward zero
}

}  // namespace velmora
