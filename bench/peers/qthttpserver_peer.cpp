// SPDX-License-Identifier: MIT
// Qt's own HTTP server module answering the benchmark request the way an
// application on it would: one route, the answer built per request.
#include "bench_answer.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <cstdio>
#include <cstdlib>

namespace {

// The responder form of a route, because the module (6.4 and 6.8 alike) keeps
// every connection alive whatever the request asks: the application has to
// close it itself to give the close-delimited answer the others give. The
// module is bound to a TCP server of ours, which does the closing; bind() is
// in every version from 6.4, listen() is gone from 6.8.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)

// From 6.8 a route gets its responder by reference and no longer sees the
// socket, so the sockets are made here, as QTcpServer makes them, and found
// again by the client's port: every client here is on 127.0.0.1.
using RouteResponder = QHttpServerResponder &;

class ClosingTcpServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

    void closeConnection(const QHttpServerRequest &request, QHttpServerResponder &)
    {
        // Queued: on 6.8 a socket closed from inside the route gets no answer.
        if (QTcpSocket *socket = m_sockets.take(request.remotePort()))
            QMetaObject::invokeMethod(socket, &QAbstractSocket::disconnectFromHost, Qt::QueuedConnection);
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
        m_sockets.insert(socket->peerPort(), socket);
        addPendingConnection(socket);
    }

private:
    QHash<quint16, QPointer<QTcpSocket>> m_sockets;
};

void writeAnswer(QHttpServerResponder &responder, const QByteArray &date)
{
    responder.write(QByteArrayLiteral(BENCH_BODY),
                    QHttpHeaders::fromListOfPairs({{"Content-Type", "text/plain"}, {"Connection", "close"}, {"Date", date}}));
}

#else

using RouteResponder = QHttpServerResponder &&;

class ClosingTcpServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

    static void closeConnection(const QHttpServerRequest &, QHttpServerResponder &responder)
    {
        responder.socket()->disconnectFromHost();
    }
};

void writeAnswer(QHttpServerResponder &responder, const QByteArray &date)
{
    responder.write(QByteArrayLiteral(BENCH_BODY), {{"Content-Type", "text/plain"}, {"Connection", "close"}, {"Date", date}});
}

#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    QHttpServer server;
    auto *tcp = new ClosingTcpServer(&server);
    server.route("/", [tcp](const QHttpServerRequest &request, RouteResponder responder) {
        const QUrlQuery query = request.query();
        if (query.queryItemValue("params") != QLatin1String(BENCH_PARAMS)
            || query.queryItemValue("callback") != QLatin1String(BENCH_CALLBACK)) {
            responder.write(QHttpServerResponder::StatusCode::BadRequest);
        } else {
            // The module sends no Date of its own; every other peer does.
            char date[64];
            writeAnswer(responder, QByteArray(date, int(bench_http_date(date, sizeof date, time(nullptr)))));
        }
        tcp->closeConnection(request, responder);
    });
    const int port = std::atoi(argv[1]);
    if (!tcp->listen(QHostAddress::LocalHost, quint16(port))) {
        std::fprintf(stderr, "listen on %d failed\n", port);
        return 1;
    }
    server.bind(tcp);
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    return app.exec();
}
