#pragma once

namespace platform {

// Called first thing in the program's entry: standard input, output and error are opened on the
// null device when they are closed (so no file the shell opens later takes their place), a
// broken pipe no longer ends the shell (its children get the default back), and the command
// line is read before anything can change it.
void prepare_process_start();

}  // namespace platform
