// SPDX-License-Identifier: MIT
#pragma once
// Where the platforms differ for a test that starts a host as a child process.
#include "otherusers.h"

#include <QtCore/QProcess>
#include <QtTest/QTest>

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

// The reference host's options for a test's hosts, with every user served where the test asks for it.
inline QStringList referenceHostArguments(QStringList arguments = {})
{
    if (testServesOtherUsers())
        arguments.append(QStringLiteral("--serve-other-users"));
    return arguments;
}

// The port a reference host just started says it listens on ("listening on 127.0.0.1:PORT", its first
// line); 0 when it says nothing of the kind within 15 s or ends first.
inline quint16 listeningPortOf(QProcess &host)
{
    if (!host.waitForStarted())
        return 0;
    QByteArray out;
    const bool said = QTest::qWaitFor([&] {
        out += host.readAllStandardOutput();
        return out.contains('\n') || host.state() == QProcess::NotRunning;
    }, 15000);
    static const char prefix[] = "listening on 127.0.0.1:";
    if (!said || !out.startsWith(prefix))
        return 0;
    return quint16(out.mid(int(sizeof prefix - 1)).trimmed().toUInt());
}
