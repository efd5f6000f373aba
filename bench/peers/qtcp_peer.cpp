// SPDX-License-Identifier: MIT
// What a Qt developer writes without any HTTP layer: QTcpServer hands out
// QTcpSockets, each collects its header block, gets the fixed answer and is
// disconnected. The bar that a purpose-built server on Qt has to clear.
#include "bench_answer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>

namespace {

QByteArray answerNow()
{
    // Rebuilt only when the second changes, as any server caching its Date would.
    static QByteArray cached;
    static time_t cachedAt = 0;
    const time_t now = time(nullptr);
    if (now != cachedAt) {
        char buf[512];
        cached = QByteArray(buf, int(bench_format_answer(buf, sizeof buf, now)));
        cachedAt = now;
    }
    return cached;
}

void serve(QTcpSocket *socket)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head = QByteArray()]() mutable {
        head += socket->readAll();
        if (!head.contains("\r\n\r\n")) {
            if (head.size() > 4096)
                socket->abort();
            return;
        }
        if (bench_request_ok(head.constData(), size_t(head.size())))
            socket->write(answerNow());
        else
            socket->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            serve(socket);
    });
    const int port = std::atoi(argv[1]);
    if (!server.listen(QHostAddress::LocalHost, quint16(port))) {
        std::fprintf(stderr, "listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    return app.exec();
}
