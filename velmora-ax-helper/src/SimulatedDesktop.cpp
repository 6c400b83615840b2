/*
 * Simulates the accessibility platform from a JSON fixture. fromJson checks the whole fixture once
 * and maps element ids to indexes of nodes_, with node 0 the system-wide element. Attribute values
 * stay in their fixture JSON and are decoded at every read, when element references become fresh
 * references tagged with this desktop's serial. The element queries log a line to calls_ before
 * their checks run, so refused calls are logged too. Reads pass through readTimesOut, which
 * advances the simulated clock when one is in use and fails reads of unresponsive nodes.
 */
#include "SimulatedDesktop.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

namespace velmora {

using nlohmann::json;

namespace {

// A reference knows its desktop's serial and its node index; nodeOf accepts it only when the
// serial matches, so elements of another desktop resolve to nothing.
struct SimulatedElementRef final : ElementRef {
    SimulatedElementRef(std::uint64_t desktop, std::size_t node) : desktop(desktop), node(node) {}
    std::uint64_t desktop;
    std::size_t node;
    // Set on this reference only, as the platform does for any element but
    // the system-wide one.
    mutable std::optional<float> messagingTimeout;
};

// Every fixture error starts with "fixture: "; parseAttribute strips that prefix again when it
// wraps a message in its own context.
[[noreturn]] void fail(const std::string& message) { throw FixtureError("fixture: " + message); }

// "AX" alone is rejected: a name needs at least one character after the prefix.
bool isAttributeName(std::string_view key) { return key.size() > 2 && key.substr(0, 2) == "AX"; }

// JSON has no literal for infinity or NaN, so the fixture spells these as strings.
double geometryNumber(const json& value, const std::string& context) {
    if (value.is_number()) return value.get<double>();
    if (value == "inf") return std::numeric_limits<double>::infinity();
    if (value == "-inf") return -std::numeric_limits<double>::infinity();
    if (value == "nan") return std::numeric_limits<double>::quiet_NaN();
    fail(context + ": geometry entries are numbers or \"inf\", \"-inf\", \"nan\"");
}

std::vector<double> geometryNumbers(const json& value, std::size_t count, const std::string& context) {
    if (!value.is_array() || value.size() != count)
        fail(context + ": expected a list of " + std::to_string(count) + " numbers");
    std::vector<double> numbers;
    for (const auto& item : value) numbers.push_back(geometryNumber(item, context));
    return numbers;
}

// The fixture's names of the platform's status codes.
constexpr std::array<std::pair<AXStatus, std::string_view>, 9> kStatusNames{{
    {AXStatus::success, "success"},
    {AXStatus::failure, "failure"},
    {AXStatus::illegalArgument, "illegalArgument"},
    {AXStatus::invalidElement, "invalidElement"},
    {AXStatus::cannotComplete, "cannotComplete"},
    {AXStatus::attributeUnsupported, "attributeUnsupported"},
    {AXStatus::noValue, "noValue"},
    {AXStatus::apiDisabled, "apiDisabled"},
    {AXStatus::notImplemented, "notImplemented"},
}};

// Linear search over the nine names; an unknown name gives nullopt, which callers turn into a
// fixture error.
std::optional<AXStatus> statusFromName(std::string_view name) {
    for (const auto& [value, text] : kStatusNames)
        if (text == name) return value;
    return std::nullopt;
}

// The counter is static and atomic, so desktops built anywhere in the process get distinct
// serials, starting at 1.
std::uint64_t nextDesktopSerial() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace

// std::to_chars without a precision writes the shortest text that parses back to the same double:
// 120 gives "120" and 0.5 gives "0.5". A float argument is widened to double first.
std::string SimulatedDesktop::shortest(double value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// The system-wide element takes node 0 under the reserved id "systemWide" before any fixture
// element is added.
SimulatedDesktop::SimulatedDesktop() : serial_(nextDesktopSerial()) {
    nodes_.push_back(Node{"systemWide", {}, false});
    nodeById_.emplace("systemWide", 0);
}

// A fixture with only accessDenied set has no elements or applications; reads, hit tests and
// timeout settings answer apiDisabled, and frontmostApplication returns nullopt.
SimulatedDesktop SimulatedDesktop::empty() { return fromJson(json{{"accessDenied", true}}); }

SimulatedDesktop SimulatedDesktop::fromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    // Parsing without exceptions yields a discarded value on malformed JSON, which becomes a
    // FixtureError naming the file.
    json fixture = json::parse(text.str(), nullptr, false);
    if (fixture.is_discarded()) fail(path + " is not valid JSON");
    try {
        return fromJson(fixture);
    } catch (const FixtureError& error) {
        throw FixtureError(path + ": " + error.what());
    }
}

SimulatedDesktop SimulatedDesktop::fromJson(const json& fixture) {
    if (!fixture.is_object()) fail("the top level must be an object");
    SimulatedDesktop desktop;
    // Any top-level key beyond the nine known ones is rejected, so a misspelled key fails instead
    // of being ignored.
    for (const auto& [key, value] : fixture.items()) {
        if (key != "accessDenied" && key != "frontmostApplication" && key != "applications" && key != "systemWide" &&
            key != "elements" && key != "hitTests" && key != "screen" && key != "clock" && key != "comment")
            fail("unknown top-level key \"" + key + "\"");
    }
    desktop.accessDenied_ = fixture.value("accessDenied", false);

    const json elements = fixture.value("elements", json::object());
    if (!elements.is_object()) fail("\"elements\" must be an object of element ids");
    // Every element id is registered before any attribute is read, so children, element values and
    // hit tests may name elements listed later. Ids may not be "systemWide" or start with "app:",
    // both used by this desktop, nor contain a blank, which separates ids in the call log.
    for (const auto& [id, entry] : elements.items()) {
        if (id == "systemWide" || id.rfind("app:", 0) == 0 || id.empty() || id.find(' ') != std::string::npos)
            fail("element id \"" + id + "\" is reserved or contains a blank");
        if (!entry.is_object()) fail("element \"" + id + "\" must be an object");
        desktop.nodeById_.emplace(id, desktop.nodes_.size());
        desktop.nodes_.push_back(Node{id, {}, false});
    }

    // Reads an attribute given in the fixture; element references are
    // checked once here.
    const auto parseAttribute = [&desktop](const json& encoded, const std::string& context) {
        Attribute attribute;
        // A null entry reads as success with no value.
        if (encoded.is_null()) return attribute;
        // An object whose only key is "status" describes a failed read: the attribute keeps no
        // value and reads answer that status, e.g. {"status": "noValue"}.
        if (encoded.is_object() && encoded.contains("status")) {
            if (encoded.size() != 1 || !encoded["status"].is_string()) fail(context + ": bad status entry");
            const auto status = statusFromName(encoded["status"].get<std::string>());
            if (!status) fail(context + ": unknown status \"" + encoded["status"].get<std::string>() + "\"");
            attribute.status = *status;
            return attribute;
        }
        try {
            // decodeValue runs here only to validate, including that element references name known
            // ids. Its result is dropped; the JSON is stored and decoded again at every read.
            desktop.decodeValue(encoded);
        } catch (const FixtureError& error) {
            // The inner message already starts with "fixture: ", so that prefix is cut before fail
            // adds it again.
            fail(context + ": " + std::string(error.what()).substr(std::string("fixture: ").size()));
        }
        attribute.value = encoded;
        return attribute;
    };

    const json systemWide = fixture.value("systemWide", json::object());
    if (!systemWide.is_object()) fail("\"systemWide\" must be an object of attributes");
    // The system-wide attributes are parsed after all ids are known, so they may name any element.
    for (const auto& [name, encoded] : systemWide.items()) {
        if (!isAttributeName(name)) fail("systemWide: \"" + name + "\" is not an attribute name");
        desktop.nodes_[0].attributes[name] = parseAttribute(encoded, "systemWide." + name);
    }

    // Maps each child id to its parent id. It rejects a child listed by two parents and then
    // supplies the missing AXParent attributes.
    std::map<std::string, std::string> parentOf;
    for (const auto& [id, entry] : elements.items()) {
        Node& node = desktop.nodes_[desktop.nodeIndex(id, "elements")];
        for (const auto& [name, encoded] : entry.items()) {
            if (name == "comment") continue;
            if (name == "children") {
                if (!encoded.is_array()) fail(id + ".children must be a list of element ids");
                for (const auto& child : encoded) {
                    if (!child.is_string()) fail(id + ".children must be a list of element ids");
                    // This call only checks that the child exists; an unknown id fails here.
                    desktop.nodeIndex(child.get<std::string>(), id + ".children");
                    const auto [it, inserted] = parentOf.emplace(child.get<std::string>(), id);
                    if (!inserted)
                        fail("element \"" + it->first + "\" is a child of both \"" + it->second + "\" and \"" + id +
                             "\"");
                }
                continue;
            }
            if (name == "unresponsive") {
                if (!encoded.is_boolean()) fail(id + ".unresponsive must be true or false");
                node.unresponsive = encoded.get<bool>();
                continue;
            }
            if (!isAttributeName(name)) fail(id + ": \"" + name + "\" is neither an attribute nor \"children\"");
            node.attributes[name] = parseAttribute(encoded, id + "." + name);
        }
        // "children" stands for "AXChildren" unless that is given itself.
        if (entry.contains("children") && !entry.contains("AXChildren")) {
            json list = json::array();
            for (const auto& child : entry["children"]) list.push_back({{"element", child}});
            // Each child becomes an {"element": id} entry, so a read of AXChildren decodes to a
            // list of fresh element references.
            node.attributes["AXChildren"] = Attribute{AXStatus::success, list};
        }
    }
    // Each child's "AXParent" is its parent unless given itself.
    for (const auto& [child, parent] : parentOf) {
        Node& node = desktop.nodes_[desktop.nodeIndex(child, "children")];
        if (!node.attributes.contains("AXParent"))
            node.attributes["AXParent"] = Attribute{AXStatus::success, json{{"element", parent}}};
    }

    const json applications = fixture.value("applications", json::object());
    if (!applications.is_object()) fail("\"applications\" must be an object of application names");
    std::map<std::string, std::size_t> applicationByName;
    for (const auto& [name, entry] : applications.items()) {
        // A pid must be an integer that fits 32 bits and is unique among the applications.
        // "bundleId" and "element" are optional, and any other key fails.
        if (!entry.is_object() || !entry.contains("pid") || !entry["pid"].is_number_integer())
            fail("application \"" + name + "\" needs an integer \"pid\"");
        Application application;
        const auto pid = entry["pid"].get<std::int64_t>();
        if (pid < std::numeric_limits<std::int32_t>::min() || pid > std::numeric_limits<std::int32_t>::max())
            fail("application \"" + name + "\": pid out of range");
        application.pid = static_cast<std::int32_t>(pid);
        for (const auto& other : desktop.applications_)
            if (other.pid == application.pid) fail("application \"" + name + "\": pid used twice");
        for (const auto& [key, value] : entry.items()) {
            if (key == "pid" || key == "comment") continue;
            if (key == "bundleId" && value.is_string()) {
                application.bundleId = value.get<std::string>();
            } else if (key == "element" && value.is_string()) {
                // An application without "element" is answered by applicationElement like a pid
                // the fixture does not describe.
                application.node = desktop.nodeIndex(value.get<std::string>(), "application " + name);
            } else {
                fail("application \"" + name + "\": bad key \"" + key + "\"");
            }
        }
        applicationByName[name] = desktop.applications_.size();
        desktop.applications_.push_back(application);
    }
    // A null value counts as absent; frontmostApplication() then returns nullopt.
    if (fixture.contains("frontmostApplication") && !fixture["frontmostApplication"].is_null()) {
        const json& name = fixture["frontmostApplication"];
        if (!name.is_string() || !applicationByName.contains(name.get<std::string>()))
            fail("\"frontmostApplication\" must name an entry of \"applications\"");
        desktop.frontmost_ = applicationByName[name.get<std::string>()];
    }

    const json hitTests = fixture.value("hitTests", json::array());
    if (!hitTests.is_array()) fail("\"hitTests\" must be a list");
    for (const auto& entry : hitTests) {
        if (!entry.is_object() || !entry.contains("x") || !entry.contains("y") || !entry["x"].is_number() ||
            !entry["y"].is_number())
            fail("every hit test needs numeric \"x\" and \"y\"");
        HitTest hit;
        // Coordinates are rounded to float here, as the queried coordinates are, so
        // elementAtPosition can compare them exactly. A fixture x of 120 matches a query of 120.0.
        hit.x = nearestFloat(entry["x"].get<double>());
        hit.y = nearestFloat(entry["y"].get<double>());
        for (const auto& [key, value] : entry.items()) {
            if (key == "x" || key == "y" || key == "comment") continue;
            if (key == "element" && value.is_string()) {
                hit.node = desktop.nodeIndex(value.get<std::string>(), "hitTests");
            } else if (key == "status" && value.is_string() && statusFromName(value.get<std::string>())) {
                hit.status = *statusFromName(value.get<std::string>());
            } else {
                fail("hit test: bad key \"" + key + "\"");
            }
        }
        // An entry without "element" answers its status with no element. An entry without "status"
        // answers success.
        desktop.hitTests_.push_back(hit);
    }
    if (fixture.contains("screen") && !fixture["screen"].is_null()) desktop.screen_ = parseScreen(fixture["screen"]);
    if (fixture.contains("clock") && !fixture["clock"].is_null()) {
        const json& clock = fixture["clock"];
        // An absent key counts as 0 seconds. Negative, infinite or non-numeric values fail.
        const auto seconds = [&clock](const char* key) {
            if (!clock.contains(key)) return 0.0;
            if (!clock[key].is_number() || !std::isfinite(clock[key].get<double>()) || clock[key].get<double>() < 0)
                fail(std::string("clock.") + key + " must be a finite number of seconds, 0 or more");
            return clock[key].get<double>();
        };
        if (!clock.is_object()) fail("\"clock\" must be an object");
        for (const auto& [key, value] : clock.items())
            if (key != "start" && key != "readSeconds" && key != "comment") fail("clock: bad key \"" + key + "\"");
        // For example, {"start": 100, "readSeconds": 0.01} starts the clock at 100 and moves it
        // 0.01 seconds per attribute read.
        desktop.useSimulatedClock(seconds("start"), seconds("readSeconds"));
    }
    return desktop;
}

// Every id lookup goes through here, so an unknown id always fails with the caller's context in
// the message.
std::size_t SimulatedDesktop::nodeIndex(const std::string& id, const std::string& context) const {
    const auto it = nodeById_.find(id);
    if (it == nodeById_.end()) fail(context + ": no element \"" + id + "\"");
    return it->second;
}

// Strings, booleans, numbers and lists map directly. Objects need exactly one key, which tags an
// element, point, size, rect or "other" value. Anything else fails, including null inside a list
// and objects with two keys.
AXValue SimulatedDesktop::decodeValue(const json& encoded) const {
    switch (encoded.type()) {
        case json::value_t::string: return AXValue{encoded.get<std::string>()};
        case json::value_t::boolean: return AXValue{encoded.get<bool>()};
        case json::value_t::number_integer: return AXValue{AXNumber{encoded.get<std::int64_t>()}};
        // Unsigned JSON integers above the int64 maximum are refused, because they would not fit
        // the signed integer held by AXNumber.
        case json::value_t::number_unsigned:
            if (encoded.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail("integer beyond the signed 64-bit range");
            return AXValue{AXNumber{encoded.get<std::int64_t>()}};
        case json::value_t::number_float: return AXValue{AXNumber{encoded.get<double>()}};
        case json::value_t::array: {
            AXValueList list;
            for (const auto& item : encoded) list.push_back(decodeValue(item));
            return AXValue{std::move(list)};
        }
        case json::value_t::object: {
            if (encoded.size() != 1) break;
            const auto entry = encoded.begin();
            const std::string& tag = entry.key();
            const json& body = entry.value();
            // Each decode makes a new reference, so two reads of the same attribute return
            // distinct references; elementsEqual still matches them by node.
            if (tag == "element" && body.is_string())
                return AXValue{makeElement(nodeIndex(body.get<std::string>(), "element reference"))};
            if (tag == "point") {
                const auto v = geometryNumbers(body, 2, "point");
                return AXValue{AXGeometry{AXPoint{v[0], v[1]}}};
            }
            if (tag == "size") {
                const auto v = geometryNumbers(body, 2, "size");
                return AXValue{AXGeometry{AXSize{v[0], v[1]}}};
            }
            if (tag == "rect") {
                const auto v = geometryNumbers(body, 4, "rect");
                return AXValue{AXGeometry{Rect{v[0], v[1], v[2], v[3]}}};
            }
            if (tag == "other" && body.is_string()) return AXValue{AXOtherValue{body.get<std::string>()}};
            break;
        }
        default: break;
    }
    fail("cannot read the value " + encoded.dump());
}

// The reference carries this desktop's serial, so nodeOf can tell this desktop's elements from
// another desktop's.
Element SimulatedDesktop::makeElement(std::size_t node) const {
    return Element(std::make_shared<SimulatedElementRef>(serial_, node));
}

// Returns nullopt for references of another kind, for references of another desktop, and for an
// index beyond nodes_.
std::optional<std::size_t> SimulatedDesktop::nodeOf(const Element& element) const {
    const auto* ref = dynamic_cast<const SimulatedElementRef*>(&element.ref());
    if (!ref || ref->desktop != serial_ || ref->node >= nodes_.size()) return std::nullopt;
    return ref->node;
}

Element SimulatedDesktop::element(const std::string& id) const { return makeElement(nodeIndex(id, "element()")); }

std::string SimulatedDesktop::idOf(const Element& element) const {
    const auto node = nodeOf(element);
    // "foreign" names any element this desktop cannot resolve, in the call log and in tests.
    return node ? nodes_[*node].id : std::string("foreign");
}

Element SimulatedDesktop::systemWideElement() {
    calls_.emplace_back("systemWide");
    return makeElement(0);
}

// A described application that has an element maps to that node. Otherwise a ghost node with id
// "app:<pid>" is created on the first call and reused afterwards; reads through it answer
// invalidElement. The "app:" prefix cannot clash with fixture ids, which may not start with it.
Element SimulatedDesktop::applicationElement(std::int32_t pid) {
    calls_.push_back("application " + std::to_string(pid));
    for (const auto& application : applications_)
        if (application.pid == pid && application.node) return makeElement(*application.node);
    // An application that the fixture does not describe: every read fails.
    const std::string id = "app:" + std::to_string(pid);
    if (const auto it = nodeById_.find(id); it != nodeById_.end()) return makeElement(it->second);
    nodeById_.emplace(id, nodes_.size());
    nodes_.push_back(Node{id, {}, true});
    return makeElement(nodes_.size() - 1);
}

// Checks run in this order: access refusal, then an unknown or ghost element, then the timeout,
// then the attribute lookup. The call is logged before all of them, and the clock advances only
// once the first two checks pass. A missing attribute answers attributeUnsupported; a status-only
// attribute answers its status with no value.
AttributeRead SimulatedDesktop::copyAttributeValue(const Element& element, std::string_view attribute) {
    const auto node = nodeOf(element);
    calls_.push_back("read " + idOf(element) + " " + std::string(attribute));
    if (accessDenied_) return {AXStatus::apiDisabled, std::nullopt};
    if (!node || nodes_[*node].ghost) return {AXStatus::invalidElement, std::nullopt};
    if (readTimesOut(element, *node)) return {AXStatus::cannotComplete, std::nullopt};
    const auto& attributes = nodes_[*node].attributes;
    const auto it = attributes.find(attribute);
    if (it == attributes.end()) return {AXStatus::attributeUnsupported, std::nullopt};
    AttributeRead read{it->second.status, std::nullopt};
    if (it->second.value) read.value = decodeValue(*it->second.value);
    return read;
}

// Only node 0 is accepted as the system-wide element; any other, including a foreign element,
// answers illegalArgument. The first hit test with equal coordinates wins, and a point with no
// match answers noValue.
HitTestResult SimulatedDesktop::elementAtPosition(const Element& systemWide, float x, float y) {
    calls_.push_back("hitTest " + shortest(x) + " " + shortest(y));
    if (accessDenied_) return {AXStatus::apiDisabled, std::nullopt};
    if (nodeOf(systemWide) != 0) return {AXStatus::illegalArgument, std::nullopt};
    for (const auto& hit : hitTests_) {
        if (hit.x != x || hit.y != y) continue;
        HitTestResult result{hit.status, std::nullopt};
        if (hit.node) result.element = makeElement(*hit.node);
        return result;
    }
    return {AXStatus::noValue, std::nullopt};
}

AXStatus SimulatedDesktop::setMessagingTimeout(const Element& element, float seconds) {
    calls_.push_back("setTimeout " + idOf(element) + " " + shortest(seconds));
    if (accessDenied_) return AXStatus::apiDisabled;
    const auto node = nodeOf(element);
    if (!node || nodes_[*node].ghost) return AXStatus::invalidElement;
    // On node 0 the timeout applies to the whole desktop. On any other node it applies only to
    // this reference object. makeElement builds a new one each time, so a later reference to the
    // same node falls back to the process value.
    if (*node == 0) {
        processTimeout_ = seconds;
    } else {
        // The field is mutable, so it can be set through this const reference.
        static_cast<const SimulatedElementRef&>(element.ref()).messagingTimeout = seconds;
    }
    return AXStatus::success;
}

// Two elements are equal when both resolve to the same node of this desktop. Foreign elements are
// never equal, not even to themselves.
bool SimulatedDesktop::elementsEqual(const Element& a, const Element& b) {
    calls_.push_back("equal " + idOf(a) + " " + idOf(b));
    const auto first = nodeOf(a);
    return first && first == nodeOf(b);
}

std::optional<FrontmostApplication> SimulatedDesktop::frontmostApplication() {
    calls_.emplace_back("frontmost");
    if (!frontmost_) return std::nullopt;
    const auto& application = applications_[*frontmost_];
    return FrontmostApplication{application.pid, application.bundleId};
}

// Timing: the clock of "find", messaging timeouts and unresponsive elements.

void SimulatedDesktop::useSimulatedClock(double startSeconds, double readSeconds) {
    // Assigning a new clock restarts time at startSeconds.
    clock_ = SimulatedClock{startSeconds, readSeconds};
}

// Without a simulated clock, both timing calls go to the Platform versions, and pauses are not
// logged.
double SimulatedDesktop::wallClockSeconds() { return clock_ ? clock_->now : Platform::wallClockSeconds(); }

void SimulatedDesktop::pauseMicroseconds(std::uint32_t microseconds) {
    if (!clock_) return Platform::pauseMicroseconds(microseconds);
    calls_.push_back("pause " + std::to_string(microseconds));
    // For example, a pause of 250000 microseconds moves the clock by 0.25 seconds.
    clock_->now += microseconds / 1e6;
}

float SimulatedDesktop::messagingTimeout(const Element& element) const {
    const auto* ref = dynamic_cast<const SimulatedElementRef*>(&element.ref());
    if (ref && ref->messagingTimeout) return *ref->messagingTimeout;
    return processTimeout_.value_or(kDefaultMessagingTimeoutSeconds);
}

// With readSeconds 0.01 and the default 6-second timeout, a read of an unresponsive node moves the
// clock by 6.01 seconds and fails; a read of a responsive node moves it by 0.01.
bool SimulatedDesktop::readTimesOut(const Element& element, std::size_t node) {
    const bool timesOut = nodes_[node].unresponsive;
    if (clock_) clock_->now += clock_->readSeconds + (timesOut ? messagingTimeout(element) : 0.0);
    return timesOut;
}

}  // namespace velmora
