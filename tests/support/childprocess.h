// SPDX-License-Identifier: MIT
#pragma once
// Where the platforms differ for a test that starts a host as a child process.
#include <QtCore/QProcess>

// What the parent reads after the child's exit(-1): POSIX keeps the low 8 bits, Windows the whole int.
#if defined(Q_OS_WIN)
constexpr int exitCodeOfMinusOne = -1;
#else
constexpr int exitCodeOfMinusOne = 255;
#endif

// Ends a child the test has no more use for. terminate() sends SIGTERM, which the hosts handle; on
// Windows it posts WM_CLOSE, which a console program never reads, so the child is killed at once.
inline void endChild(QProcess &child)
{
    if (child.state() == QProcess::NotRunning)
        return;
#if !defined(Q_OS_WIN)
    child.terminate();
    if (child.waitForFinished(10000))
        return;
#endif
    child.kill();
    child.waitForFinished();
}
