#include "Accessibility.h"

#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace velmora {

nlohmann::json frameJson(const Rect& frame) { return {{"x", frame.x}, {"y", frame.y}, {"w", frame.w}, {"h", frame.h}}; }

RoleSet::RoleSet(std::initializer_list<std::string_view> roles) {
    for (const auto role : roles) roles_.emplace(role);
}

std::string numberText(const AXNumber& number) {
    std::array<char, 512> buffer{};
    char* const first = buffer.data();
    char* const last = buffer.data() + buffer.size();
    if (const auto* integer = std::get_if<std::int64_t>(&number)) {
        return std::string(first, std::to_chars(first, last, *integer).ptr);
    }
    const double value = std::get<double>(number);
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Integral values are written in full without a fraction; others in
    // the shortest form that reads back to the same double.
    const auto result = value == std::trunc(value) ? std::to_chars(first, last, value, std::chars_format::fixed)
                                                   : std::to_chars(first, last, value);
    return std::string(first, result.ptr);
}

namespace {

// The value of a successful read, or nothing.
std::optional<AXValue> readValue(Platform& ax, const Element& element, std::string_view attribute) {
    AttributeRead read = ax.copyAttributeValue(element, attribute);
    if (read.status != AXStatus::success) return std::nullopt;
    return std::move(read.value);
}

template <typename T>
const T* geometryAs(const std::optional<AXValue>& value) {
    if (!value) return nullptr;
    const auto* geometry = std::get_if<AXGeometry>(&value->kind);
    return geometry ? std::get_if<T>(geometry) : nullptr;
}

}  // namespace

std::optional<std::string> axString(Platform& ax, const Element& element, std::string_view attribute) {
    const auto value = readValue(ax, element, attribute);
    if (!value) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&value->kind)) return *text;
    if (const auto* number = std::get_if<AXNumber>(&value->kind)) return numberText(*number);
    return std::nullopt;
}

std::optional<bool> axBool(Platform& ax, const Element& element, std::string_view attribute) {
    const auto value = readValue(ax, element, attribute);
    if (!value) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&value->kind)) return *flag;
    return std::nullopt;
}

std::optional<Rect> axFrame(Platform& ax, const Element& element) {
    const auto frame = readValue(ax, element, "AXFrame");
    if (const auto* rect = geometryAs<Rect>(frame)) return *rect;
    const auto position = readValue(ax, element, "AXPosition");
    if (!position) return std::nullopt;
    const auto size = readValue(ax, element, "AXSize");
    if (!size) return std::nullopt;
    const auto* point = geometryAs<AXPoint>(position);
    const auto* extent = geometryAs<AXSize>(size);
    if (!point || !extent) return std::nullopt;
    return Rect{point->x, point->y, extent->width, extent->height};
}

std::vector<Element> axChildren(Platform& ax, const Element& element, std::string_view attribute) {
    std::vector<Element> children;
    auto value = readValue(ax, element, attribute);
    if (!value) return children;
    auto* list = std::get_if<AXValueList>(&value->kind);
    if (!list) return children;
    for (auto& item : *list)
        if (auto* child = std::get_if<Element>(&item.kind)) children.push_back(std::move(*child));
    return children;
}

std::optional<Element> axElementAttr(Platform& ax, const Element& element, std::string_view attribute) {
    auto value = readValue(ax, element, attribute);
    if (!value) return std::nullopt;
    if (auto* found = std::get_if<Element>(&value->kind)) return std::move(*found);
    return std::nullopt;
}

std::optional<Element> resolveFocusedElement(Platform& ax) {
    const Element systemWide = ax.systemWideElement();
    if (auto focused = axElementAttr(ax, systemWide, "AXFocusedUIElement")) return focused;
    if (const auto application = axElementAttr(ax, systemWide, "AXFocusedApplication")) {
        if (auto focused = axElementAttr(ax, *application, "AXFocusedUIElement")) return focused;
    }
    const auto frontmost = ax.frontmostApplication();
    if (!frontmost) return std::nullopt;
    return axElementAttr(ax, ax.applicationElement(frontmost->pid), "AXFocusedUIElement");
}

FrontmostWindow frontmostWindow(Platform& ax) {
    FrontmostWindow result;
    const auto frontmost = ax.frontmostApplication();
    if (!frontmost) return result;
    result.bundleId = frontmost->bundleId;
    const Element application = ax.applicationElement(frontmost->pid);
    result.window = axElementAttr(ax, application, "AXFocusedWindow");
    if (!result.window) {
        auto windows = axChildren(ax, application, "AXWindows");
        if (windows.empty()) return result;
        result.window = std::move(windows.front());
    }
    result.title = axString(ax, *result.window, "AXTitle");
    return result;
}

void collectByRole(Platform& ax, const Element& element, const RoleSet& roles, std::int64_t depth,
                   std::int64_t maxDepth, std::int64_t& budget, std::vector<Element>& into) {
    if (budget < 1 || depth > maxDepth) return;
    --budget;
    const auto role = axString(ax, element, "AXRole");
    if (role && roles.contains(*role)) into.push_back(element);
    for (const auto& child : axChildren(ax, element, "AXChildren"))
        collectByRole(ax, child, roles, depth + 1, maxDepth, budget, into);
}

bool isSecureSubrole(const std::optional<std::string>& subrole) { return subrole == "AXSecureTextField"; }

const RoleSet& containerStopRoles() {
    static const RoleSet roles{"AXWebArea", "AXWindow", "AXScrollArea", "AXApplication", "AXSheet", "AXDrawer"};
    return roles;
}

const RoleSet& formFieldRoles() {
    static const RoleSet roles{"AXTextField", "AXTextArea",    "AXComboBox",
                               "AXCheckBox",  "AXPopUpButton", "AXRadioButton"};
    return roles;
}

}  // namespace velmora
