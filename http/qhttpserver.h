// SPDX-License-Identifier: MIT
#pragma once
#include "kylocalserve_export.h"
#include "peeruser_p.h"

#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>

#include "qhttprequest.h"
#include "qhttpresponse.h"

class QTcpServer;

// The listening end of the HTTP layer: one TCP listener, a QHttpConnection per accepted socket, and
// every complete request passed on through newRequest. It looks at no request and filters no peer.
class QHttpServer : public QObject
{
    Q_OBJECT

public:
    explicit QHttpServer(QObject *parent = nullptr);
    ~QHttpServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    bool listen(quint16 port);
    void close();

    // The port actually bound, 0 when not listening.
    quint16 serverPort() const;

    // Whether each connection from 127.0.0.1 asks the system, when it is accepted, who owns the peer's
    // socket (QHttpConnection::peerUser()); on unless the command server does not check it.
    void setLooksUpPeerUsers(bool on) { m_looksUpPeerUsers = on; }
    bool looksUpPeerUsers() const { return m_looksUpPeerUsers; }
    // How the connections ask it, kept between their questions.
    kyPeerUser::Lookup &ownerLookup() { return m_ownerLookup; }

Q_SIGNALS:
    void newRequest(QHttpRequest *request, QHttpResponse *response);

private Q_SLOTS:
    void newConnectionComeSlot();

private:
    QTcpServer *m_tcpServer = nullptr;
    kyPeerUser::Lookup m_ownerLookup;
    bool m_looksUpPeerUsers = true;
};
