// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: what the listener does when accepting fails.

#include <QtCore/QObject>

#include <chrono>

class QTcpServer;

// How long accepting pauses after it failed, typically for want of file descriptors.
inline constexpr std::chrono::milliseconds kAcceptBackoff{200};

// Keeps a TCP server from spinning when it cannot accept. Out of file descriptors the listening
// socket stays readable while every accept fails; QTcpServer then either retries at once, for ever,
// or pauses for good, depending on the first error its socket ever reported. Either way this pauses
// accepting, resumes after kAcceptBackoff, and logs the first time only.
class AcceptBackoff : public QObject
{
public:
    // A child of the server; watch() once the server listens.
    explicit AcceptBackoff(QTcpServer *server);
    void watch();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void backOff();

    QTcpServer *m_server;
    bool m_acceptedSinceWake = true;
    int m_fruitlessWakes = 0;
    bool m_reported = false;
    bool m_paused = false;
};
