// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QString>

// Routes the host's log, and Qt's own messages, to standard error or to a file.
// Returns false when the file cannot be opened.
bool setUpHostLog(const QString &logFile);
