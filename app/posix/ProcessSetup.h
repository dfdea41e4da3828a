#pragma once

// What a Linux program of the updater sets up before anything else:
// - standard input, output and error are open: one the caller closed is opened
//   on /dev/null, so that no file, pipe or port the program opens later takes
//   its number (the program's own output would then land in it, e.g. in the
//   Ctrl-C pipe, and stop a Base half-way);
// - a write beyond the user's file-size limit (ulimit -f) fails, and the program
//   reports it, instead of being killed on the spot by SIGXFSZ with a partial
//   page image left behind.
void PrepareProcess();
