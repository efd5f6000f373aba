// SPDX-License-Identifier: MIT
#include "servedlistener.h"

#include "privateaccess.h"
#include "qhttpconnection_p.h"

#include <QtNetwork/QTcpSocket>

// Runs a server for the tests and records what it hands out. For every request the constructor's
// lambda first appends a snapshot and then calls the handler, if one is set, so the record is
// complete even when the handler's answer leads to the request being deleted. listen() has to
// succeed before the port is of use. Connections and sockets are looked up among the server's
// children at each call.
ServedListener::ServedListener(Handler handler)
    : m_server(new QHttpServer)
    , m_handler(std::move(handler))
{
    QObject::connect(m_server.get(), &QHttpServer::newRequest, [this](QHttpRequest *request, QHttpResponse *response) {
        Served s;
        s.requestId = request;
        s.responseId = response;
        // Guarded pointers next to the plain ones: these turn null on deletion, while the plain
        // ones still identify the object.
        s.request = request;
        s.response = response;
        s.method = int(request->method());
        s.methodName = request->methodName();
        s.httpVersion = request->httpVersion();
        s.url = request->url();
        s.path = request->path();
        s.headers = request->headers();
        s.body = request->body();
        s.remoteAddress = request->remoteAddress();
        s.remotePort = request->remotePort();
        m_served.append(s);
        if (m_handler)
            m_handler(request, response);
    });
}

ServedListener::~ServedListener() = default;

bool ServedListener::listen()
{
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        return false;
    m_port = m_server->serverPort();
    return m_port != 0;
}

QList<QHttpConnection *> ServedListener::connections() const
{
    return m_server->findChildren<QHttpConnection *>();
}

QList<QTcpSocket *> ServedListener::sockets() const
{
    return m_server->findChildren<QTcpSocket *>();
}

QHttpRequest *ServedListener::requestInProgress() const
{
    const QList<QHttpConnection *> all = connections();
    // With several connections the choice would be ambiguous, so the result is null, as with none.
    return all.size() == 1 ? currentRequestOf(all.first()) : nullptr;
}

void ServedListener::answerPlain(QHttpResponse *response, const QByteArray &body)
{
    response->setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
    response->writeHead(200);
    response->end(body);
}
