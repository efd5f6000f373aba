// SPDX-License-Identifier: MIT
#include "hostoptions.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QUrl>

#include <cstdio>
#include <cstdlib>

namespace {

// What a browser writes in Origin: scheme://host[:port] and nothing more, or null. Anything else would
// match no page and turn every browser page away without saying why.
bool isOrigin(const QString &text)
{
    // The word null has no scheme or host, so the URL test below would turn it down.
    if (text == QLatin1String("null"))
        return true;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty() && url.userInfo().isEmpty()
        && (url.path().isEmpty() || url.path() == QLatin1String("/")) && !url.hasQuery() && !url.hasFragment();
}

} // namespace

// Qt checks the shape of the command line, then the values are checked here. A bad value ends the
// process with status 2, so a returned HostOptions holds a delay of 0 or more and only origins
// that isOrigin() accepts.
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
    const QCommandLineOption allowOrigin(QStringLiteral("allow-origin"),
                                         QStringLiteral("Serve only pages of ORIGIN (e.g. https://app.example.com, or null), "
                                                        "and check the Host header; repeat for more origins. "
                                                        "Default: every page."),
                                         QStringLiteral("ORIGIN"));
    parser.addOption(delay);
    parser.addOption(logFile);
    parser.addOption(allowOrigin);
    // For --help or an unknown option this call exits by itself, so the code below sees only
    // options declared above.
    parser.process(arguments);

    HostOptions options;
    bool ok = false;
    // toInt() gives 0 for text such as "abc", the same as the default, so only ok tells the two
    // apart.
    options.answerDelayMs = parser.value(delay).toInt(&ok);
    if (!ok || options.answerDelayMs < 0) {
        std::fprintf(stderr, "kylocalserve-host: --answer-delay-ms wants a number of milliseconds, 0 or more\n");
        std::exit(2);
    }
    options.logFile = parser.value(logFile);
    // values() gathers each repeat of the option, where value() would give just the last; without
    // the option the list stays empty and the loop checks nothing.
    options.allowedOrigins = parser.values(allowOrigin);
    for (const QString &origin : options.allowedOrigins) {
        if (!isOrigin(origin)) {
            std::fprintf(stderr, "kylocalserve-host: --allow-origin wants an origin as a browser writes it, "
                                 "scheme://host[:port] or null, not \"%s\"\n", origin.toLocal8Bit().constData());
            std::exit(2);
        }
    }
    return options;
}
