// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QByteArray>

// One line of the host's log: line holds its prefix (the host's own: module and priority), and gets the
// message and a newline, the whole never longer than maxBytes.
//
// The message may hold text a page sent (an account name, a header), so nothing in it can start a line
// of its own or move the cursor of whoever reads the log: every control character and DEL is written as
// an escape (\n, \r, \t, or \xNN), and the backslash as \\, so that the escapes read back to the bytes
// sent. A message that does not fit is cut at a whole character and ends with \[cut], which escaped text
// can never hold.
void finishLogLine(QByteArray &line, const QByteArray &message, qint64 maxBytes);

inline QByteArray logLine(const QByteArray &prefix, const QByteArray &message, qint64 maxBytes)
{
    QByteArray line = prefix;
    finishLogLine(line, message, maxBytes);
    return line;
}
