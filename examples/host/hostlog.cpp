// SPDX-License-Identifier: MIT
#include "hostlog.h"

#include "kylog.h"
#include "logline.h"
#include "rotatinglogfile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QtGlobal>

#include <charconv>
#include <cstdio>
#include <memory>

namespace {

// Qt's own messages and the host's lines meet in kyLog::log: setUpHostLog sets the file sink first
// and installs this handler last, so a file that cannot be opened leaves both unchanged.
void qtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    kyLog::log("Qt", type == QtDebugMsg || type == QtInfoMsg ? kyLog::Info : kyLog::Error, "%s",
               message.toUtf8().constData());
}

// The line being written, kept from one line to the next: a line costs no allocation. Used under the
// log's lock only.
class LineBuffer
{
public:
    explicit LineBuffer(qint64 max)
        : maxBytes(max)
    {
        line.reserve(256);
    }

    const QByteArray &lineOf(const std::string &module, LOG_PRIORITY priority, const QByteArray &message)
    {
        char digits[16];
        const auto number = std::to_chars(digits, digits + sizeof digits, priority);
        line.resize(0);
        line += '[';
        line.append(module.data(), int(module.size()));
        line += ' ';
        line.append(digits, int(number.ptr - digits));
        line += "] ";
        finishLogLine(line, message, maxBytes);
        return line;
    }

private:
    const qint64 maxBytes;
    QByteArray line;
};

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
    auto lines = std::make_shared<LineBuffer>(maxLineBytes);
    kyLog::setSink([lines](const std::string &module, LOG_PRIORITY priority, const QByteArray &message) {
        const QByteArray &line = lines->lineOf(module, priority, message);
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
        auto lines = std::make_shared<LineBuffer>(maxFileBytes);
        kyLog::setSink([file, lines](const std::string &module, LOG_PRIORITY priority, const QByteArray &message) {
            file->write(lines->lineOf(module, priority, message));
        });
    }
    qInstallMessageHandler(qtMessages);
    return true;
}
