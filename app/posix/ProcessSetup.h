#pragma once

// What a Linux program of the updater sets up before anything else. A write
// beyond the user's file-size limit (ulimit -f) then fails, and the program
// reports it, instead of being killed on the spot by SIGXFSZ with a partial
// page image left behind.
void PrepareProcess();
