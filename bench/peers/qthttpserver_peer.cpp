// SPDX-License-Identifier: MIT
// Qt's own HTTP server module answering the benchmark request the way an
// application on it would: one route, the answer built per request.
#include "bench_answer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QUrlQuery>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    QHttpServer server;
    // The responder form of a route, because this version of the module keeps
    // every connection alive whatever the request asks: the application has
    // to close it itself to give the close-delimited answer the others give.
    server.route("/", [](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        const QUrlQuery query = request.query();
        QTcpSocket *socket = responder.socket();
        if (query.queryItemValue("params") != QLatin1String(BENCH_PARAMS)
            || query.queryItemValue("callback") != QLatin1String(BENCH_CALLBACK)) {
            responder.write(QHttpServerResponder::StatusCode::BadRequest);
        } else {
            // The module sends no Date of its own; every other peer does.
            char date[64];
            const QByteArray now(date, int(bench_http_date(date, sizeof date, time(nullptr))));
            responder.write(QByteArrayLiteral(BENCH_BODY),
                            {{"Content-Type", "text/plain"}, {"Connection", "close"}, {"Date", now}});
        }
        socket->disconnectFromHost();
    });
    const int port = std::atoi(argv[1]);
    if (server.listen(QHostAddress::LocalHost, quint16(port)) != port) {
        std::fprintf(stderr, "listen on %d failed\n", port);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    return app.exec();
}
