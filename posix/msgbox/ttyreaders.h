// The program that reads lsmedia's standard output in a pipeline
// (`lsmedia | grep video`, `| tee listing`, `| less`), which writes to the
// terminal that the box is shown on.
// SPDX-License-Identifier: MIT
#pragma once

// Whether standard output is a pipe or a socket, whose reader may be
// writing to the terminal while the box is up: the box is then printed as
// plain lines, on the user's own screen.
bool AReaderMayShareTheTerminal();

// Waits, for two seconds at most, until the processes of this job that
// read standard output have printed what the run wrote before the box, so
// that the box comes after those lines. A reader that has stopped reading
// (a pager with its screen full) is not waited for.
void LetTheReaderCatchUp();
