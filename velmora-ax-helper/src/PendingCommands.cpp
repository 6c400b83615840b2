// Commands whose handlers are not written yet. Each answers the payload its
// command gives when it finds nothing, so that the request loop is complete:
// a client sees "ok": true and an empty outcome, never "unknown cmd".
// Replace an entry by moving the command into its own source file.
#include "Commands.h"

namespace velmora {

}  // namespace velmora
