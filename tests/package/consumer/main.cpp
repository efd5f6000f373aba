// SPDX-License-Identifier: MIT
// A host built against the installed package: it gets the instance, listens, and closes again.
#include <httpserver.h>
#include <kylocalserve.h>

#include <QtCore/QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    kylocalserve namesake;
    HttpServer &server = HttpServer::getInstance();
    bool closed = false;
    QObject::connect(&server, &HttpServer::httpServeAlreadyClosedSignal, [&closed] { closed = true; });
    server.start();
    const quint16 port = server.listeningPort();
    server.HandleCloseHttpServeSlot();
    std::printf("consumer: listened on %u, closed %s\n", unsigned(port), closed ? "yes" : "no");
    return port != 0 && closed ? 0 : 1;
}
