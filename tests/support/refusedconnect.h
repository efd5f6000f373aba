// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/qglobal.h>

// How long a test waits for a connect to a closed port to be refused: a bound, not a measure. Windows
// tries a refused connect again for some seconds before it says so (and Wine, on a loaded machine,
// takes as long); elsewhere it is refused at once.
#if defined(Q_OS_WIN)
constexpr int refusedConnectMs = 30000;
#else
constexpr int refusedConnectMs = 5000;
#endif
