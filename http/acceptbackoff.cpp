// SPDX-License-Identifier: MIT
#include "acceptbackoff_p.h"

#include "locallog_p.h"

#include <QtCore/QEvent>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>

namespace {

// One wake-up without a connection can be a client that gave up before it was accepted; several in
// a row mean the accept itself fails.
constexpr int kFruitlessWakesToBackOff = 3;

} // namespace

AcceptBackoff::AcceptBackoff(QTcpServer *server)
    : QObject(server)
    , m_server(server)
{
    // Qt pauses by itself on some failures and never resumes.
    connect(server, &QTcpServer::acceptError, this, [this] { backOff(); });
    connect(server, &QTcpServer::newConnection, this, [this] {
        m_acceptedSinceWake = true;
        m_fruitlessWakes = 0;
    });
}

void AcceptBackoff::watch()
{
    // The listening socket's read notifier lives under the server; its wake-ups show a retrying accept.
    const qintptr descriptor = m_server->socketDescriptor();
    const QList<QSocketNotifier *> notifiers = m_server->findChildren<QSocketNotifier *>();
    for (QSocketNotifier *notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Read && qintptr(notifier->socket()) == descriptor)
            notifier->installEventFilter(this);
    }
}

bool AcceptBackoff::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::SockAct) {
        m_fruitlessWakes = m_acceptedSinceWake ? 0 : m_fruitlessWakes + 1;
        m_acceptedSinceWake = false;
        if (m_fruitlessWakes >= kFruitlessWakesToBackOff) {
            backOff();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AcceptBackoff::backOff()
{
    m_fruitlessWakes = 0;
    m_acceptedSinceWake = true;
    if (m_paused || !m_server->isListening())
        return;
    m_paused = true;
    m_server->pauseAccepting();
    if (!m_reported) {
        // Once: while the shortage lasts this repeats every kAcceptBackoff.
        m_reported = true;
        kyLocalLog::server(kyLocalLog::Error, "http accept failed, pausing accepts");
    }
    QTimer::singleShot(kAcceptBackoff, this, [this] {
        m_paused = false;
        if (m_server->isListening())
            m_server->resumeAccepting();
    });
}
