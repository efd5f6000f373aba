// SPDX-License-Identifier: MIT
#include "hostlog.h"

#include "kylog.h"

#include <QtCore/QFile>
#include <QtCore/QtGlobal>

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

} // namespace

bool setUpHostLog(const QString &logFile)
{
    if (!logFile.isEmpty()) {
        // A desktop client logs to a file; stdio's buffer keeps that to a write now and then.
        std::shared_ptr<FILE> file(std::fopen(QFile::encodeName(logFile).constData(), "a"), [](FILE *f) {
            // A shared_ptr runs its deleter even for a null pointer, which fclose must not get.
            if (f)
                std::fclose(f);
        });
        if (!file)
            return false;
        kyLog::setSink([file](const std::string &module, LOG_PRIORITY priority, const QByteArray &message) {
            std::fprintf(file.get(), "[%s %d] %s\n", module.c_str(), priority, message.constData());
            // Errors are written out at once, other lines when the buffer fills.
            if (priority <= kyLog::Error)
                std::fflush(file.get());
        });
    }
    qInstallMessageHandler(qtMessages);
    return true;
}
