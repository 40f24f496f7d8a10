#pragma once

namespace meridex {
// The program's entry: the command line, then meridex, the plot, the
// renders and the assembly, in the root's folder.

/// Runs meridex-render with the given arguments and returns the exit
/// status: 0 when everything asked for was made, 1 on a failure, 2 for a
/// wrong command line, 128 plus the signal when stopped.
int render_main(int argc, const char* const* argv);

}  // namespace meridex
