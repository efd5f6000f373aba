// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QString>
#include <QtCore/QStringList>

struct HostOptions
{
    int answerDelayMs = 0;
    QString logFile;
    // Page origins the endpoint serves; empty: every page.
    QStringList allowedOrigins;
};

// Parses the command line; prints --help or an error and exits when there is nothing to run.
HostOptions parseHostOptions(const QStringList &arguments);
