#include "platform/process_start.hpp"

namespace platform {

// Nothing to prepare on Windows: a missing standard handle is a null handle, never a slot that a
// later file could take; there is no SIGPIPE; and GetCommandLineW keeps the line the process was
// started with.
void prepare_process_start() {}

}  // namespace platform
