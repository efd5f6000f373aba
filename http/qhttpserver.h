// SPDX-License-Identifier: MIT
#pragma once
#include "kylocalserve_export.h"
#include "peeruser_p.h"

#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>

#include "qhttprequest.h"
#include "qhttpresponse.h"

#include <functional>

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

    // Asked once a request's head is complete, when a body follows: false when the receiver of
    // newRequest has refused the request on its head already and will not read the body. Such a body
    // is read and dropped, never stored nor counted against the bound on all bodies; the request is
    // handed out as usual when its message is complete. Unset, every body is kept.
    using BodyWanted = std::function<bool(const QHttpRequest &)>;
    void setBodyWanted(BodyWanted wanted) { m_bodyWanted = std::move(wanted); }
    bool wantsBody(const QHttpRequest &request) const { return !m_bodyWanted || m_bodyWanted(request); }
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
    BodyWanted m_bodyWanted;
    kyPeerUser::Lookup m_ownerLookup;
    bool m_looksUpPeerUsers = true;
};
