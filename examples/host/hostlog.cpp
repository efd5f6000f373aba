// SPDX-License-Identifier: MIT
#include "hostlog.h"

#include "kylog.h"
#include "logline.h"
#include "rotatinglogfile.h"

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

} // namespace

bool setUpHostLog(const QString &logFile, qint64 maxFileBytes)
{
    // kyLog calls its sink under a lock of its own, so each sink sees one line at a time. Every line is
    // written as it comes, so the log a reader opens holds every line logged so far, and a crash loses
    // none; no timer runs to gather them.
    if (logFile.isEmpty()) {
        kyLog::setSink([maxFileBytes](const std::string &module, LOG_PRIORITY priority, const QByteArray &message) {
            const QByteArray line = logLine(prefixOf(module, priority), message, maxFileBytes);
            // Standard error has no buffer: one write per line.
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        });
    } else {
        auto file = std::make_shared<RotatingLogFile>(logFile, maxFileBytes);
        if (!file->open())
            return false;
        kyLog::setSink([file, maxFileBytes](const std::string &module, LOG_PRIORITY priority, const QByteArray &message) {
            file->write(logLine(prefixOf(module, priority), message, maxFileBytes));
        });
    }
    qInstallMessageHandler(qtMessages);
    return true;
}
