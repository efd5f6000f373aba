// SPDX-License-Identifier: MIT
#include "hostlog.h"

#include "kylog.h"
#include "logline.h"
#include "rotatinglogfile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QtGlobal>

#include <cstdio>
#include <memory>

namespace {

void qtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    kyLog::log("Qt", type == QtDebugMsg || type == QtInfoMsg ? kyLog::Info : kyLog::Error, "%s",
               message.toUtf8().constData());
}

QByteArray prefixOf(const std::string &module, LOG_PRIORITY priority)
{
    return '[' + QByteArray::fromStdString(module) + ' ' + QByteArray::number(priority) + "] ";
}

bool inTheEventLoopsThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

// Standard error in blocks: a write per line would cost a tenth of what the host answers under load.
// stdio gathers the lines of the event loop's thread for a tenth of a second, and the timer that sends
// them runs only while lines wait: an idle host makes no call. An error line, and a line of another
// thread, leaves at once with all before it; what is left leaves at exit.
constexpr int gatherMs = 100;

void logToStandardError(qint64 maxLineBytes)
{
    // Never freed: stdio writes what is left from it at exit.
    static char buffer[16384];
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    kyLog::setSink([maxLineBytes](const std::string &module, LOG_PRIORITY priority, const QByteArray &message) {
        const QByteArray line = logLine(prefixOf(module, priority), message, maxLineBytes);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        // Touched in the event loop's thread only.
        static bool gathering = false;
        if (priority <= kyLog::Error || !inTheEventLoopsThread()) {
            std::fflush(stderr);
        } else if (!gathering) {
            gathering = true;
            QTimer::singleShot(gatherMs, QCoreApplication::instance(), [] {
                gathering = false;
                std::fflush(stderr);
            });
        }
    });
}

} // namespace

bool setUpHostLog(const QString &logFile, qint64 maxFileBytes)
{
    // kyLog calls its sink under a lock of its own, so a sink sees one line at a time.
    if (logFile.isEmpty()) {
        logToStandardError(maxFileBytes);
    } else {
        auto file = std::make_shared<RotatingLogFile>(logFile, maxFileBytes);
        if (!file->open())
            return false;
        // Each line in the file as it is logged: a reader sees all there is, and a crash loses none.
        kyLog::setSink([file, maxFileBytes](const std::string &module, LOG_PRIORITY priority, const QByteArray &message) {
            file->write(logLine(prefixOf(module, priority), message, maxFileBytes));
        });
    }
    qInstallMessageHandler(qtMessages);
    return true;
}
