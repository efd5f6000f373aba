// SPDX-License-Identifier: MIT
// One host process with Qt's own HTTP server module and kylocalserve: Qt's QHttpServer serves a route
// of its own while our HttpServer answers a page. Built twice, with the two libraries in either link
// order; both headers meet in this one translation unit.
#include "pageclient.h"

#include <QtHttpServer/QHttpServer>

#include <httpserver.h>
#include <kylocalserve.h>

#include <QtCore/QCoreApplication>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    auto check = [&failures](bool ok, const char *what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
        if (!ok)
            ++failures;
    };

    QHttpServer qtServer;
    qtServer.route(QStringLiteral("/qt"), [] { return QStringLiteral("Qt's own server answers"); });
    // bind() is in every Qt 6 with the module (6.4 on); listen() is gone from 6.8. The server takes
    // the listener as its child.
    auto *qtListener = new QTcpServer(&qtServer);
    quint16 qtPort = 0;
    if (qtListener->listen(QHostAddress::LocalHost, 0)) {
        qtServer.bind(qtListener);
        qtPort = qtListener->serverPort();
    }
    check(qtPort != 0, "Qt's QHttpServer listens");

    HttpServer &ours = HttpServer::getInstance();
    ours.start();
    const quint16 ourPort = ours.listeningPort();
    check(ourPort != 0, "our HttpServer listens");
    if (qtPort == 0 || ourPort == 0)
        return 1;

    PageClient toQt;
    toQt.sendGet(qtPort, "/qt");
    PageClient toUs;
    toUs.sendCommand(ourPort, {{QStringLiteral("function"), QStringLiteral("is_installed")}, {QStringLiteral("task_id"), 7}});
    check(runUntil([&] { return toQt.finished() && toUs.finished(); }), "both servers answer");
    check(toQt.received().startsWith("HTTP/1.1 200") && toQt.body() == "Qt's own server answers",
          "Qt's route gives its own answer");
    const QJsonObject installed = toUs.answer();
    check(installed.value(QStringLiteral("code")).toInt(-99) == 0
              && installed.value(QStringLiteral("error")).toString() == QStringLiteral("connect is ok.")
              && installed.value(QStringLiteral("task_id")).toInt() == 7,
          "our endpoint gives the library's answer");

    ours.HandleCloseHttpServeSlot();
    std::printf("%s\n", failures == 0 ? "coexistence: all passed" : "coexistence: failures");
    return failures == 0 ? 0 : 1;
}
