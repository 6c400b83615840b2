// Access to the shared desktop fixtures in tests/fixtures.
#pragma once

#include "SimulatedDesktop.h"

#include <nlohmann/json.hpp>

#include <string>

namespace velmora::testing {

std::string fixturePath(const std::string& name);

// The fixture's JSON, with a merge patch (RFC 7386) applied.
nlohmann::json fixtureJson(const std::string& name, const nlohmann::json& patch = nlohmann::json::object());

// A desktop built from a fixture and an optional merge patch.
SimulatedDesktop loadDesktop(const std::string& name, const nlohmann::json& patch = nlohmann::json::object());

// Writes a patched fixture to a temporary file and answers its path; the
// file is removed when the test program ends.
std::string patchedFixtureFile(const std::string& name, const nlohmann::json& patch);

// A fresh path for a temporary file, removed when the test program ends.
std::string temporaryPath();

}  // namespace velmora::testing
