// SPDX-License-Identifier: MIT
// kylocalserve-host: the reference host. It loads the library the way a desktop client does, answers
// the forwarded commands and watches the folder a page asks about.
#include "folderwatcher.h"
#include "hostcommands.h"
#include "hostlog.h"
#include "hostoptions.h"
#include "openfilelimit.h"
#include "stopsignals.h"

#include "httpserver.h"
#include "kyutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Qt's debug output (the library's "Got new connection" among it) stays off unless QT_LOGGING_RULES,
    // which Qt reads after these rules, asks for it: a line per connection costs a write per request.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QCoreApplication::setApplicationName(QStringLiteral("kylocalserve-host"));
    const HostOptions options = parseHostOptions(QCoreApplication::arguments());
    if (!setUpHostLog(options.logFile, options.logFileMaxBytes)) {
        std::fprintf(stderr, "kylocalserve-host: cannot open the log file\n");
        return 2;
    }
    raiseOpenFileLimit();

    HttpServer &server = HttpServer::getInstance();
    HostCommands commands(server, options.answerDelayMs);
    FolderWatcher watcher(kyUtils::getInstance().pathWatch);
    StopSignals stopSignals;

    QObject::connect(&server, &HttpServer::MainTaskRequseSignal, &commands, &HostCommands::handle);
    // Queued: the signal can come from start(), before the event loop runs, where exit() would be lost.
    QObject::connect(&server, &HttpServer::DoExitProcessSignal, &app, [](int exitCode) {
        QCoreApplication::exit(exitCode);
    }, Qt::QueuedConnection);
    QObject::connect(&server, &HttpServer::httpServeAlreadyClosedSignal, &app, [] {
        std::fprintf(stderr, "kylocalserve-host: listener closed\n");
    });
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &app, [&server] {
        server.HandleCloseHttpServeSlot();
        QCoreApplication::exit(0);
    });

    server.setAllowedOrigins(options.allowedOrigins);
    // On standard error: standard output carries the one line scripts read the port from.
    const QStringList origins = server.allowedOrigins();
    std::fprintf(stderr, "kylocalserve-host: allowed origins: %s\n",
                 origins.isEmpty() ? "every page (no --allow-origin)" : origins.join(QLatin1Char(' ')).toUtf8().constData());
    server.setPeerUserCheck(!options.serveOtherUsers);
    std::fprintf(stderr, "kylocalserve-host: serving the programs of %s\n",
                 server.peerUserCheck() ? "this user alone" : "every user of this machine (--serve-other-users)");
    server.start();
    if (const quint16 port = server.listeningPort()) {
        std::printf("listening on 127.0.0.1:%u\n", unsigned(port));
        std::fflush(stdout);
    }
    return app.exec();
}
