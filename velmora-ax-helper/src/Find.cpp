#include "Find.h"

#include "Accessibility.h"
#include "Commands.h"
#include "TextEquivalence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

namespace {

constexpr std::int64_t kExcluded = -1;

// A recorded key counts only when it holds a string.
const std::string* recordedText(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

const std::string* recordedNonEmpty(const Json& record, const char* key) {
    const std::string* text = recordedText(record, key);
    return text && !text->empty() ? text : nullptr;
}

// Whether the element reports the attribute with the wanted text.
bool attributeEquals(Platform& ax, const Element& element, const char* attribute, const std::string& wanted) {
    const auto actual = axString(ax, element, attribute);
    return actual && canonicallyEqual(*actual, wanted);
}

// The leaf record of a resolvable selector: "path" a non-empty list of
// objects whose first has a string "role".
const Json* targetOf(const Json& selector) {
    if (!selector.is_object()) return nullptr;
    const auto path = selector.find("path");
    if (path == selector.end() || !path->is_array() || path->empty()) return nullptr;
    for (const auto& record : *path)
        if (!record.is_object()) return nullptr;
    const Json& target = path->front();
    return recordedText(target, "role") ? &target : nullptr;
}

}  // namespace

std::int64_t scoreAgainstTarget(Platform& ax, const Element& element, const Json& target) {
    if (const std::string* role = recordedText(target, "role")) {
        if (!attributeEquals(ax, element, "AXRole", *role)) return kExcluded;
    }
    std::int64_t score = 1;
    if (const std::string* identifier = recordedNonEmpty(target, "identifier")) {
        if (!attributeEquals(ax, element, "AXIdentifier", *identifier)) return kExcluded;
        score = 201;
    }
    const struct {
        const char* key;
        const char* attribute;
        std::int64_t points;
    } bonuses[] = {
        {"title", "AXTitle", 60},
        {"description", "AXDescription", 60},
        {"roleDescription", "AXRoleDescription", 5},
        {"value", "AXValue", 10},
    };
    for (const auto& bonus : bonuses) {
        const std::string* wanted = recordedNonEmpty(target, bonus.key);
        if (wanted && attributeEquals(ax, element, bonus.attribute, *wanted)) score += bonus.points;
    }
    return score;
}

std::optional<Element> windowForSelector(Platform& ax, const Json& selector) {
    std::optional<Element> frontmost = frontmostWindow(ax).window;
    const std::string* wanted = selector.is_object() ? recordedNonEmpty(selector, "windowTitle") : nullptr;
    if (!wanted) return frontmost;
    if (frontmost && attributeEquals(ax, *frontmost, "AXTitle", *wanted)) return frontmost;

    const auto application = ax.frontmostApplication();
    if (!application) return frontmost;
    const Element applicationElement = ax.applicationElement(application->pid);
    ax.setMessagingTimeout(applicationElement, kMessagingTimeoutSeconds);
    std::vector<Element> windows = axChildren(ax, applicationElement, "AXWindows");
    // Each title is read once, when a pass first needs it: the exact pass
    // stops at its match, so titles after it are never asked for (a hung
    // application can make every read wait out the messaging timeout).
    std::vector<std::optional<std::optional<std::string>>> titles(windows.size());
    const auto titleOf = [&](std::size_t i) -> const std::optional<std::string>& {
        if (!titles[i]) titles[i] = axString(ax, windows[i], "AXTitle");
        return *titles[i];
    };

    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& title = titleOf(i);
        if (title && canonicallyEqual(*title, *wanted)) return std::move(windows[i]);
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& title = titleOf(i);
        if (title && !title->empty() && (canonicallyContains(*title, *wanted) || canonicallyContains(*wanted, *title)))
            return std::move(windows[i]);
    }
    return frontmost;
}

std::int64_t wantedIndex(const Json& target) {
    const auto index = target.find("index");
    if (index == target.end()) return 0;
    if (index->is_number_integer()) {
        if (index->is_number_unsigned() &&
            index->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return 0;
        return index->get<std::int64_t>();
    }
    if (index->is_number_float()) {
        // An integral floating-point number such as 6.0 is that integer.
        const double value = index->get<double>();
        if (std::isfinite(value) && value == std::trunc(value) && value >= -0x1p63 && value < 0x1p63)
            return static_cast<std::int64_t>(value);
    }
    return 0;
}

std::int64_t indexDistance(std::int64_t position, std::int64_t wanted) {
    // The true distance always fits an unsigned 64-bit integer.
    const auto a = static_cast<std::uint64_t>(position);
    const auto b = static_cast<std::uint64_t>(wanted);
    const std::uint64_t distance = position >= wanted ? a - b : b - a;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(distance, kMax));
}

std::optional<FindMatch> resolveSelectorOnce(Platform& ax, const Json& selector) {
    const Json* target = targetOf(selector);
    if (!target) return std::nullopt;
    const auto root = windowForSelector(ax, selector);
    if (!root) return std::nullopt;
    ax.setMessagingTimeout(*root, kMessagingTimeoutSeconds);

    const RoleSet roles{*recordedText(*target, "role")};
    std::vector<Element> candidates;
    std::int64_t budget = kFindCandidateBudget;
    collectByRole(ax, *root, roles, 0, kFindCandidateMaxDepth, budget, candidates);

    const std::int64_t wanted = wantedIndex(*target);
    std::optional<std::size_t> best;
    std::int64_t bestScore = 0;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (std::size_t position = 0; position < candidates.size(); ++position) {
        const std::int64_t score = scoreAgainstTarget(ax, candidates[position], *target);
        if (score <= 0) continue;
        const std::int64_t distance = indexDistance(static_cast<std::int64_t>(position), wanted);
        if (score > bestScore || (score == bestScore && distance < bestDistance)) {
            best = position;
            bestScore = score;
            bestDistance = distance;
        }
    }
    if (!best) return std::nullopt;

    // The best one without a frame is not found; the runner-up does not step in.
    const Element& element = candidates[*best];
    const auto frame = axFrame(ax, element);
    if (!frame) return std::nullopt;
    FindMatch match{bestScore, *frame, axBool(ax, element, "AXEnabled").value_or(true), std::nullopt, std::nullopt};
    match.role = axString(ax, element, "AXRole");
    if (!isSecureSubrole(axString(ax, element, "AXSubrole"))) match.value = axString(ax, element, "AXValue");
    return match;
}

Json findReply(const std::optional<FindMatch>& match) {
    if (!match) return {{"found", false}};
    Json reply = {
        {"found", true}, {"score", match->score}, {"frame", frameJson(match->frame)}, {"enabled", match->enabled}};
    setIfPresent(reply, "role", match->role);
    setIfPresent(reply, "value", match->value);
    return reply;
}

Json cmdFind(Platform& ax, const Json& selector, std::int64_t timeoutMs) {
    const double deadline = ax.wallClockSeconds() + static_cast<double>(std::max<std::int64_t>(timeoutMs, 0)) / 1000.0;
    std::optional<FindMatch> last;
    for (;;) {
        last = resolveSelectorOnce(ax, selector);
        // Found and enabled ends the search; found disabled keeps polling.
        if (last && last->enabled) break;
        if (!(ax.wallClockSeconds() < deadline)) break;
        ax.pauseMicroseconds(kFindPauseMicroseconds);
    }
    // Found but disabled until the end: the last attempt tells so.
    return findReply(last);
}

}  // namespace velmora
