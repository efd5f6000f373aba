// SPDX-License-Identifier: MIT
// A listener in a process of its own whose file descriptors run out early, for the test of what the
// listener does then. Usage: fdlimitlistener LIMIT. Lowers its descriptor limit to LIMIT, listens on
// 127.0.0.1 and an ephemeral port, prints "port N" and answers every request with "ok"; the library's
// log lines go to standard error. Ends when its standard input closes, so it never outlives its test.
#include "qhttpresponse.h"
#include "qhttpserver.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fdlimitlistener LIMIT\n");
        return 2;
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char byte;
        if (read(STDIN_FILENO, &byte, 1) <= 0)
            app.quit();
    });

    QHttpServer server;
    QObject::connect(&server, &QHttpServer::newRequest, [](QHttpRequest *, QHttpResponse *response) {
        response->setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
        response->writeHead(200);
        response->end("ok");
    });
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;

    // Lowered only now: Qt's own descriptors are open, and every further one is a connection.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = rlim_t(std::strtoul(argv[1], nullptr, 10));
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;

    std::printf("port %u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
