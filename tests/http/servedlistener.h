// SPDX-License-Identifier: MIT
#pragma once
// A listener on an ephemeral loopback port that keeps a snapshot of every request it hands out and
// passes each on to the test's handler.
#include "headerhash.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "qhttpserver.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <functional>
#include <memory>

class QHttpConnection;
class QTcpSocket;

struct Served
{
    // Identity as signalled; the objects themselves may be gone by the time a test looks.
    QHttpRequest *requestId = nullptr;
    QHttpResponse *responseId = nullptr;
    QPointer<QHttpRequest> request;
    QPointer<QHttpResponse> response;

    int method = -2;
    QString methodName;
    QString httpVersion;
    QUrl url;
    QString path;
    HeaderHash headers;
    QByteArray body;
    QString remoteAddress;
    quint16 remotePort = 0;
};

class ServedListener
{
public:
    using Handler = std::function<void(QHttpRequest *, QHttpResponse *)>;

    explicit ServedListener(Handler handler = Handler());
    ~ServedListener();

    // Listens on 127.0.0.1 and an ephemeral port.
    bool listen();
    quint16 port() const { return m_port; }
    QHttpServer &server() { return *m_server; }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<Served> &served() const { return m_served; }
    int servedCount() const { return int(m_served.size()); }
    void clearServed() { m_served.clear(); }

    // Live objects under the listener, searched recursively.
    QList<QHttpConnection *> connections() const;
    QList<QTcpSocket *> sockets() const;
    // The request whose message the only connection is parsing, before it is handed out; else null.
    QHttpRequest *requestInProgress() const;

    // The content-type/plain, status 200, end(body) answer that the command server gives.
    static void answerPlain(QHttpResponse *response, const QByteArray &body);

private:
    std::unique_ptr<QHttpServer> m_server;
    Handler m_handler;
    QList<Served> m_served;
    quint16 m_port = 0;
};
