// velmora-ax-helper: answers JSON-lines requests about the user interface on
// screen, one reply line per request line, until the end of its input.
#include "RequestLoop.h"
#include "SystemPlatform.h"

int main() {
    const auto platform = velmora::makeSystemPlatform();
    return velmora::runHelperProcess(*platform);
}
