// SPDX-License-Identifier: MIT
#include "qhttpserver.h"

#include "acceptbackoff_p.h"
#include "qhttpconnection_p.h"
#include "statusreasons.h"

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

namespace {

// Accepted sockets write straight to the kernel: an answer leaves in the call that writes it, and the
// socket can close at once instead of waiting for a write notification on the next event-loop turn.
// Each socket starts without a parent: its connection adopts it at once, and taking it from the TCP
// server's list of children would cost more than the rest of the hand-over.
class UnbufferedTcpServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

    ~UnbufferedTcpServer() override
    {
        // Accepted but never handed out: nobody else would delete these.
        while (QTcpSocket *socket = nextPendingConnection())
            delete socket;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket;
        if (socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                        QIODevice::ReadWrite | QIODevice::Unbuffered))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

} // namespace

QHttpServer::QHttpServer(QObject *parent)
    : QObject(parent)
{
    fillStatusReasons();
}

QHttpServer::~QHttpServer() = default;

bool QHttpServer::listen(const QHostAddress &address, quint16 port)
{
    m_tcpServer = new UnbufferedTcpServer(this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 3, 0)
    // Qt's default backlog of 50 overflows when a page fires dozens of script loads at once.
    m_tcpServer->setListenBacklogSize(1024);
#endif
    connect(m_tcpServer, &QTcpServer::newConnection, this, &QHttpServer::newConnectionComeSlot);
    auto *backoff = new AcceptBackoff(m_tcpServer);
    if (!m_tcpServer->listen(address, port))
        return false;
    backoff->watch();
    return true;
}

bool QHttpServer::listen(quint16 port)
{
    return listen(QHostAddress::Any, port);
}

void QHttpServer::close()
{
    if (m_tcpServer)
        m_tcpServer->close();
}

quint16 QHttpServer::serverPort() const
{
    return m_tcpServer && m_tcpServer->isListening() ? m_tcpServer->serverPort() : 0;
}

void QHttpServer::newConnectionComeSlot()
{
    while (m_tcpServer->hasPendingConnections()) {
        QTcpSocket *socket = m_tcpServer->nextPendingConnection();
        if (!socket)
            continue;
        // The connection emits our newRequest itself, with the same two pointers as its own.
        new QHttpConnection(socket, this);
    }
}
