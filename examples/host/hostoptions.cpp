// SPDX-License-Identifier: MIT
#include "hostoptions.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QUrl>

#include <cstdio>
#include <cstdlib>
#include <limits>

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

// N, NK, NM or NG, in bytes; 0 for anything else or anything that does not fit.
qint64 parseSize(QString text)
{
    qint64 unit = 1;
    const QChar suffix = text.isEmpty() ? QChar() : text.back().toUpper();
    if (suffix == QLatin1Char('K') || suffix == QLatin1Char('M') || suffix == QLatin1Char('G')) {
        unit = suffix == QLatin1Char('K') ? 1024 : suffix == QLatin1Char('M') ? 1024 * 1024 : 1024 * 1024 * 1024;
        text.chop(1);
    }
    bool ok = false;
    const qint64 count = text.toLongLong(&ok);
    if (!ok || count <= 0 || count > std::numeric_limits<qint64>::max() / unit)
        return 0;
    return count * unit;
}

} // namespace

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
                                     QStringLiteral("Write the log to FILE instead of standard error. FILE never grows "
                                                    "past --log-file-max: then it is renamed FILE.1, replacing "
                                                    "the one before, and a new FILE is begun."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption logFileMax(QStringLiteral("log-file-max"),
                                        QStringLiteral("The size at which --log-file is rotated: N bytes, or N "
                                                       "followed by K, M or G (of 1024). Default 10M."),
                                        QStringLiteral("N"), QStringLiteral("10M"));
    const QCommandLineOption allowOrigin(QStringLiteral("allow-origin"),
                                         QStringLiteral("Serve only pages of ORIGIN (e.g. https://app.example.com, or null); "
                                                        "repeat for more origins. "
                                                        "Default: every page."),
                                         QStringLiteral("ORIGIN"));
    const QCommandLineOption serveOtherUsers(QStringLiteral("serve-other-users"),
                                             QStringLiteral("Serve the programs of every user of this machine, "
                                                            "not only those of the user the host runs as: for "
                                                            "a service that serves every signed-in user's "
                                                            "browser. Default: this user's alone."));
    parser.addOption(delay);
    parser.addOption(logFile);
    parser.addOption(logFileMax);
    parser.addOption(allowOrigin);
    parser.addOption(serveOtherUsers);
    parser.process(arguments);

    HostOptions options;
    bool ok = false;
    options.answerDelayMs = parser.value(delay).toInt(&ok);
    if (!ok || options.answerDelayMs < 0) {
        std::fprintf(stderr, "kylocalserve-host: --answer-delay-ms wants a number of milliseconds, 0 or more\n");
        std::exit(2);
    }
    options.logFile = parser.value(logFile);
    options.logFileMaxBytes = parseSize(parser.value(logFileMax));
    if (options.logFileMaxBytes <= 0) {
        std::fprintf(stderr, "kylocalserve-host: --log-file-max wants a size of 1 byte or more, such as 4096, 512K or 10M\n");
        std::exit(2);
    }
    options.serveOtherUsers = parser.isSet(serveOtherUsers);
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
