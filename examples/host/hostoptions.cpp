#include "hostoptions.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>

#include <cstdio>
#include <cstdlib>

HostOptions parseHostOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reference host for kylocalserve: listens on 127.0.0.1 (first free port of 10301-11300) and answers "
        "the commands a page sends it. Prints \"listening on 127.0.0.1:PORT\" once listening."));
    parser.addHelpOption();
    const QCommandLineOption delay(QStringLiteral("answer-delay-ms"),
                                   QStringLiteral("Answer forwarded commands N ms after they arrive (default 0: at once)."),
                                   QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption logFile(QStringLiteral("log-file"),
                                     QStringLiteral("Write the log to FILE instead of standard error."),
                                     QStringLiteral("FILE"));
    parser.addOption(delay);
    parser.addOption(logFile);
    parser.process(arguments);

    HostOptions options;
    bool ok = false;
    options.answerDelayMs = parser.value(delay).toInt(&ok);
    if (!ok || options.answerDelayMs < 0) {
        std::fprintf(stderr, "kylocalserve-host: --answer-delay-ms wants a number of milliseconds, 0 or more\n");
        std::exit(2);
    }
    options.logFile = parser.value(logFile);
    return options;
}
