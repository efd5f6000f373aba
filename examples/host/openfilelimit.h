// SPDX-License-Identifier: MIT
#pragma once

// Raises the process's soft limit of open files to its hard limit, as servers do at start: every
// connection a page holds open is a descriptor, and a user's default soft limit (1024 on Linux) runs
// out long before the system's. Logs what it did. The library never touches process limits: that is
// the host's call. Windows has no such per-process limit to raise, so there it does nothing.
void raiseOpenFileLimit();
