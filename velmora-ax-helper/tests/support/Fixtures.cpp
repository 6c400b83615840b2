/*
 * Loads desktop fixtures from the directory compiled in as VELMORA_AX_FIXTURES_DIR and applies an
 * optional merge patch. The result builds a SimulatedDesktop or is written as a patched copy to a
 * temporary file. Paths from mkstemp are recorded in a function-local static, whose destructor
 * removes the files when the program exits.
 */
#include "support/Fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace velmora::testing {

namespace {
struct TemporaryFiles {
    std::vector<std::string> paths;
    ~TemporaryFiles() {
        for (const auto& path : paths) std::remove(path.c_str());
    }
};
TemporaryFiles& temporaryFiles() {
    static TemporaryFiles files;
    return files;
}
}  // namespace

std::string fixturePath(const std::string& name) { return std::string(VELMORA_AX_FIXTURES_DIR) + "/" + name; }

nlohmann::json fixtureJson(const std::string& name, const nlohmann::json& patch) {
    std::ifstream in(fixturePath(name));
    // A missing fixture throws, so the failure names the file instead of failing at parse.
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::stringstream text;
    text << in.rdbuf();
    auto fixture = nlohmann::json::parse(text.str());
    fixture.merge_patch(patch);
    return fixture;
}

SimulatedDesktop loadDesktop(const std::string& name, const nlohmann::json& patch) {
    return SimulatedDesktop::fromJson(fixtureJson(name, patch));
}

std::string temporaryPath() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/velmora-ax-test-XXXXXX";
    // mkstemp replaces the XXXXXX in place and creates the file. Only the path is kept, so the
    // descriptor is closed.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    temporaryFiles().paths.push_back(path);
    return path;
}

std::string patchedFixtureFile(const std::string& name, const nlohmann::json& patch) {
    const std::string path = temporaryPath();
    std::ofstream(path) << fixtureJson(name, patch).dump();
    return path;
}

}  // namespace velmora::testing
