// Fuzzes the answer to one input line over the desktop fixture: no input
// may crash or hang the helper, a blank line gets no reply, and every other
// line gets exactly one line holding a JSON object with "ok" and "id".
//
// The fixture runs a simulated clock, so the pauses of "find" take no time;
// a "find" that asks for a long timeout is still a request to keep polling
// (thousands of attempts per simulated minute), so such lines are skipped.
#include "Dispatch.h"
#include "Json.h"
#include "RequestLoop.h"
#include "SimulatedDesktop.h"
#include "UnicodeText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

velmora::SimulatedDesktop& desktop() {
    static velmora::SimulatedDesktop instance = velmora::SimulatedDesktop::fromFile(VELMORA_AX_FUZZ_FIXTURE);
    return instance;
}

[[noreturn]] void violated(const char* rule, std::string_view output) {
    std::fprintf(stderr, "%s: %.*s\n", rule, static_cast<int>(output.size()), output.data());
    std::abort();
}

bool asksForALongFind(std::string_view line) {
    const auto request =
        velmora::parseRequestObject(velmora::trimWhitespaceAndNewlines(velmora::decodeUtf8Lossy(line)));
    return request && request->value("cmd", velmora::Json()) == "find" && velmora::findTimeoutMs(*request) > 10000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    // The loop splits its input at line feeds: a line never holds one.
    line = line.substr(0, line.find('\n'));

    if (asksForALongFind(line)) return 0;

    auto& ax = desktop();
    ax.clearCalls();
    const auto output = velmora::answerLine(ax, line);
    const bool blank = velmora::isBlank(velmora::decodeUtf8Lossy(line));
    if (blank) {
        if (output) violated("reply to a blank line", *output);
        return 0;
    }
    if (!output) violated("no reply", line);
    if (output->empty() || output->find('\n') != output->size() - 1) violated("not exactly one line", *output);
    const auto reply = velmora::Json::parse(output->begin(), output->end() - 1, nullptr, false);
    if (!reply.is_object() || !reply.contains("id") || !reply.contains("ok") || !reply["ok"].is_boolean())
        violated("not a reply object", *output);
    if (!reply["ok"].get<bool>() && !reply.contains("error")) violated("failure without error", *output);
    return 0;
}
