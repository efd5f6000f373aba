// SPDX-License-Identifier: MIT
#include "privateaccess.h"

#include "qhttpconnection_p.h"
#include "qhttprequest.h"

// Befriended by the connection and the request for exactly these looks inside.
struct QHttpTestAccess
{
    // All of these helpers dereference their pointer at once, so they need a live object. Only
    // currentRequestOf() takes null.
    static QHttpRequest *currentRequest(const QHttpConnection *connection) { return connection->m_request; }
    static bool complete(const QHttpRequest *request) { return request->m_complete; }
    static void collectBody(QHttpRequest *request) { request->collectBody(); }
    // Storing the value serves later starts of the timer. A timer that already runs keeps its old
    // interval until it is started again.
    static void setHeadTimeout(QHttpConnection *connection, std::chrono::milliseconds timeout)
    {
        connection->m_headTimeout = timeout;
        // The restart gives a running timer the full new time from this moment. An idle timer
        // stays idle, since starting it would put a bound on a connection that is not being timed
        // now.
        if (connection->m_headTimer.isActive())
            connection->m_headTimer.start(int(timeout.count()), connection);
    }
    static void setSendTimeout(QHttpConnection *connection, std::chrono::milliseconds timeout)
    {
        connection->m_sendTimeout = timeout;
        // Same rule as for the head: a set value of 300 ms restarts a running timer at 300, and
        // otherwise waits for the next start.
        if (connection->m_sendTimer.isActive())
            connection->m_sendTimer.start(int(timeout.count()), connection);
    }
    static bool sending(const QHttpConnection *connection) { return connection->m_sendTimer.isActive(); }
    static qint64 bodyBytes(const QHttpConnection *connection) { return connection->m_bodyBytes; }
};

QHttpRequest *currentRequestOf(const QHttpConnection *connection)
{
    // Tests pass a QPointer that may have gone null with its connection, so null gives null here.
    return connection ? QHttpTestAccess::currentRequest(connection) : nullptr;
}

bool isComplete(const QHttpRequest *request)
{
    return QHttpTestAccess::complete(request);
}

void collectBodyAgain(QHttpRequest *request)
{
    QHttpTestAccess::collectBody(request);
}

void setHeadTimeout(QHttpConnection *connection, std::chrono::milliseconds timeout)
{
    QHttpTestAccess::setHeadTimeout(connection, timeout);
}

void setSendTimeout(QHttpConnection *connection, std::chrono::milliseconds timeout)
{
    QHttpTestAccess::setSendTimeout(connection, timeout);
}

bool isSendTimed(const QHttpConnection *connection)
{
    return QHttpTestAccess::sending(connection);
}

qint64 bodyBytesReadBy(const QHttpConnection *connection)
{
    return QHttpTestAccess::bodyBytes(connection);
}
