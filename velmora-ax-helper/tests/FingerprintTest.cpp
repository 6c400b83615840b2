// "fingerprint": the tree dump of the frontmost window, its SHA-256 digest
// and the digest of a region's recognised text.
#include "Commands.h"
#include "Dispatch.h"
#include "Fingerprint.h"
#include "support/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace velmora::testing {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// The digest of the text "no-window", as the vector table below confirms; fingerprint replies
// carry it as axDigest whenever there is no frontmost window to dump.
const std::string kNoWindowDigest = "26ed8f601ff89137615be86dc69cc25156fe02c48631b71fe7fd9aec40a6f320";
// The digest of empty input, the first vector below; OCR cases expect it for a zero-width region,
// a region without text and a failed capture, so ocrDigest is still present then.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Each vector must give its digest and also match the 64-character lowercase hex form, so
// uppercase or truncated output fails on its own; the million-byte input spans many blocks and the
// last input is multi-byte UTF-8.
TEST(Sha256Hex, KnownVectors) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"no-window", "26ed8f601ff89137615be86dc69cc25156fe02c48631b71fe7fd9aec40a6f320"},
        {"\xc3\xa9", "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
    };
    for (const auto& c : cases) {
        // Only the first 60 characters label the trace, so the million-byte case does not flood
        // the failure output.
        SCOPED_TRACE(c.text.substr(0, 60));
        const std::string hex = sha256Hex(c.text);
        EXPECT_EQ(hex, c.digest);
        EXPECT_THAT(hex, MatchesRegex("[0-9a-f]{64}"));
    }
}

// Each element gives one line, its role, a colon and its title, indented one space per depth and
// joined by line feeds with none at the end; a missing role is written as "?" and a title keeps
// its blanks. The depth limit is inclusive: an element at depth 3 is written, but its children are
// never asked for.
TEST(DumpAXTree, WritesDepthRoleAndTitlePerLine) {
    const struct {
        const char* name;
        json windowChildren;
        std::string dump;
    } cases[] = {
        {"a titled window with two untitled children",
         {"toolbar", "content"},
         "AXWindow:Draft \xc3\xa9\n AXToolbar:\n AXGroup:"},
        {"an element without role, its title untrimmed", {"untitled"}, "AXWindow:Draft \xc3\xa9\n ?: spaced "},
        {"the element at depth 3 is written, its children are not",
         {"level1"},
         "AXWindow:Draft \xc3\xa9\n AXSplitGroup:\n  AXScrollArea:Sidebar\n   AXOutline:"},
        {"no children", json::array(), "AXWindow:Draft \xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop =
            loadDesktop("fingerprint.json", {{"elements", {{"docWindow", {{"children", c.windowChildren}}}}}});
        EXPECT_EQ(dumpAXTree(desktop, desktop.element("docWindow"), 0, 3, 12), c.dump);
        // The call log shows the limit prunes reads, not just output: level3's children list is
        // never read and nothing on level4 is read at all.
        EXPECT_THAT(desktop.calls(), Not(Contains("read level3 AXChildren")));
        EXPECT_THAT(desktop.calls(), Not(Contains(StartsWith("read level4 "))));
    }
}

// Twenty buttons each own one image, so the dump must stop after the twelfth button and its image.
TEST(DumpAXTree, TakesAtMostTwelveChildren) {
    json elements = json::object();
    json children = json::array();
    std::string expected = "AXWindow:Draft \xc3\xa9";
    for (int i = 0; i < 20; ++i) {
        const std::string id = "c" + std::to_string(i);
        children.push_back(id);
        elements[id] = {
            {"AXRole", "AXButton"}, {"AXTitle", "b" + std::to_string(i)}, {"children", {"g" + std::to_string(i)}}};
        elements["g" + std::to_string(i)] = {{"AXRole", "AXImage"}};
        // For i = 0 the expected text gains "\n AXButton:b0\n  AXImage:", the button at depth 1
        // and its image at depth 2.
        if (i < 12) expected += "\n AXButton:b" + std::to_string(i) + "\n  AXImage:";
    }
    elements["docWindow"] = {{"children", children}};
    auto desktop = loadDesktop("fingerprint.json", {{"elements", elements}});
    EXPECT_EQ(dumpAXTree(desktop, desktop.element("docWindow"), 0, 3, 12), expected);
    // Neither c12 nor the last grandchild g19 is ever read, so the cap bounds platform calls as
    // well as output.
    EXPECT_THAT(desktop.calls(), Not(Contains(StartsWith("read c12 "))));
    EXPECT_THAT(desktop.calls(), Not(Contains(StartsWith("read g19 "))));

    // With no region, cmdFingerprint digests exactly this capped dump, so the command uses the
    // same depth and child limits.
    const json reply = cmdFingerprint(desktop, std::nullopt);
    EXPECT_EQ(reply["axDigest"], sha256Hex(expected));
}

// Without region fields the reply holds only ok, the digest of the three-line dump, the window
// title and the bundle identifier, and no ocrDigest key.
TEST(Fingerprint, DigestsTheFrontmostWindow) {
    auto desktop = loadDesktop("fingerprint.json");
    EXPECT_EQ(handle(desktop, {{"cmd", "fingerprint"}}),
              (json{{"ok", true},
                    {"axDigest", sha256Hex("AXWindow:Draft \xc3\xa9\n AXToolbar:\n AXGroup:")},
                    {"windowTitle", "Draft \xc3\xa9"},
                    {"appBundleId", "com.example.editor"}}));
    EXPECT_THAT(desktop.calls(), Not(Contains(StartsWith("capture"))));
    EXPECT_THAT(desktop.calls(), Not(Contains(StartsWith("setTimeout"))));
}

// windowTitle disappears with the window, and appBundleId appears only when the application
// reports one. A window without title still dumps its tree, starting "AXWindow:" with nothing
// after the colon.
TEST(Fingerprint, WithoutAWindowDigestsNoWindow) {
    const struct {
        const char* name;
        json patch;
        json reply;
    } cases[] = {
        {"no frontmost application",
         {{"frontmostApplication", nullptr}},
         {{"ok", true}, {"axDigest", kNoWindowDigest}}},
        {"an application without windows or bundle identifier",
         {{"frontmostApplication", "bare"}},
         {{"ok", true}, {"axDigest", kNoWindowDigest}}},
        {"an application without windows",
         {{"frontmostApplication", "bare"}, {"applications", {{"bare", {{"bundleId", "com.example.bare"}}}}}},
         {{"ok", true}, {"axDigest", kNoWindowDigest}, {"appBundleId", "com.example.bare"}}},
        {"a window without title",
         {{"elements", {{"docWindow", {{"AXTitle", nullptr}}}}}},
         {{"ok", true},
          {"axDigest", sha256Hex("AXWindow:\n AXToolbar:\n AXGroup:")},
          {"appBundleId", "com.example.editor"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = loadDesktop("fingerprint.json", c.patch);
        EXPECT_EQ(handle(desktop, {{"cmd", "fingerprint"}}), c.reply);
    }
}

// ocrDigest appears only when x, y, w and h are all numbers. Zero width gives the empty digest
// without capturing; no text or a failed capture gives it after capturing; no window does not stop
// the region being read.
TEST(Fingerprint, OcrDigestOnlyWithAFullNumericRegion) {
    const std::string helloWorld = sha256Hex("Hello\nWorld");
    // Pins the digest as a literal, so the OCR expectations do not rest on sha256Hex alone.
    EXPECT_EQ(helloWorld, "35c6b9f66dceb6cf8f733d08689564e420e18eb40250d9435352617c027f36d6");
    const struct {
        const char* name;
        json request;
        json patch;
        std::optional<std::string> ocrDigest;
        bool capture;
    } cases[] = {
        {"a region with text", {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 40}}, json::object(), helloWorld, true},
        {"h missing", {{"x", 10}, {"y", 20}, {"w", 300}}, json::object(), std::nullopt, false},
        {"x not a number", {{"x", "10"}, {"y", 20}, {"w", 300}, {"h", 40}}, json::object(), std::nullopt, false},
        {"zero width", {{"x", 10}, {"y", 20}, {"w", 0}, {"h", 40}}, json::object(), kEmptyDigest, false},
        {"a region without text", {{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}}, json::object(), kEmptyDigest, true},
        {"a failed capture",
         {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 40}},
         {{"screen", {{"captureFails", true}}}},
         kEmptyDigest,
         true},
        {"no window, still a region",
         {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 40}},
         {{"frontmostApplication", nullptr}},
         helloWorld,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = loadDesktop("fingerprint.json", c.patch);
        json request = c.request;
        request["cmd"] = "fingerprint";
        const json reply = handle(desktop, request);
        EXPECT_EQ(reply["ok"], true);
        if (c.ocrDigest) {
            // value() falls back to an empty string when the key is absent, which never equals a
            // 64-digit digest, so absence fails here too.
            EXPECT_EQ(reply.value("ocrDigest", ""), *c.ocrDigest);
        } else {
            EXPECT_FALSE(reply.contains("ocrDigest"));
        }
        const auto& calls = desktop.calls();
        // rfind at position 0 is a prefix test, so any logged call beginning with "capture"
        // counts.
        EXPECT_EQ(std::any_of(calls.begin(), calls.end(),
                              [](const std::string& call) { return call.rfind("capture", 0) == 0; }),
                  c.capture);
    }
}

}  // namespace
}  // namespace velmora::testing
