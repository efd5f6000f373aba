// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QString>
#include <QtCore/QStringList>

struct HostOptions
{
    int answerDelayMs = 0;
    QString logFile;
    // Past this size the log file is moved to logFile.1 and begun again.
    qint64 logFileMaxBytes = 0;
    // Page origins the endpoint serves; empty: every page.
    QStringList allowedOrigins;
    // Serve other users' programs too, not only those of the user the host runs as.
    bool serveOtherUsers = false;
};

// Parses the command line; prints --help or an error and exits when there is nothing to run.
HostOptions parseHostOptions(const QStringList &arguments);
