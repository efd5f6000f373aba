// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QString>

// Routes the host's log, and Qt's own messages, to standard error or to a file that is rotated once it
// would pass maxFileBytes (one older file kept beside it, with .1 appended). A line reaches the file as it
// is logged (standard error within a tenth of a second), its control characters escaped and cut to
// maxFileBytes (finishLogLine()).
// Returns false when the file cannot be opened.
bool setUpHostLog(const QString &logFile, qint64 maxFileBytes);
