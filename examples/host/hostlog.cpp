// SPDX-License-Identifier: MIT
#include "hostlog.h"

#include "kylog.h"
#include "rotatinglogfile.h"

#include <QtCore/QtGlobal>

#include <memory>

namespace {

void qtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    kyLog::log("Qt", type == QtDebugMsg || type == QtInfoMsg ? kyLog::Info : kyLog::Error, "%s",
               message.toUtf8().constData());
}

} // namespace

bool setUpHostLog(const QString &logFile, qint64 maxFileBytes)
{
    if (!logFile.isEmpty()) {
        // A desktop client logs to a file; stdio's buffer keeps that to a write now and then.
        auto file = std::make_shared<RotatingLogFile>(logFile, maxFileBytes);
        if (!file->open())
            return false;
        // kyLog calls its sink under a lock of its own, so the file sees one line at a time.
        kyLog::setSink([file](const std::string &module, LOG_PRIORITY priority, const QByteArray &message) {
            const QByteArray line = '[' + QByteArray::fromStdString(module) + ' ' + QByteArray::number(priority)
                                    + "] " + message + '\n';
            file->write(line);
            if (priority <= kyLog::Error)
                file->flush();
        });
    }
    qInstallMessageHandler(qtMessages);
    return true;
}
