// velmora-ax-helper-simulated FIXTURE [--call-log FILE]
//
// Test-only program: the helper's request loop over a simulated desktop
// loaded from a fixture file. With --call-log, the platform calls the loop
// made are written to FILE, one per line, when the input ends.
#include "RequestLoop.h"
#include "SimulatedDesktop.h"

#include <cstring>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    const bool withLog = argc == 4 && std::strcmp(argv[2], "--call-log") == 0;
    if (argc != 2 && !withLog) {
        std::cerr << "usage: velmora-ax-helper-simulated FIXTURE [--call-log FILE]\n";
        return velmora::kExitBadInvocation;
    }
    try {
        auto desktop = velmora::SimulatedDesktop::fromFile(argv[1]);
        const int code = velmora::runHelperProcess(desktop);
        if (withLog) {
            std::ofstream log(argv[3]);
            for (const auto& call : desktop.calls()) log << call << '\n';
        }
        return code;
    } catch (const velmora::FixtureError& error) {
        std::cerr << error.what() << '\n';
        return velmora::kExitBadInvocation;
    }
}
