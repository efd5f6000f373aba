// SPDX-License-Identifier: MIT
#include "logcapture.h"

#include "kylog.h"

#include <QtCore/QMutexLocker>

// Installs itself as the log sink and keeps the lines in a list that tests can search. The sink
// holds a plain pointer to this object, so the destructor has to take it out. The mutex guards the
// list against lines from other threads.
LogCapture::LogCapture()
{
    kyLog::setSink([this](const std::string &module, LOG_PRIORITY priority, const QByteArray &message) {
        QMutexLocker lock(&mutex);
        captured.append({module, priority, message});
    });
}

LogCapture::~LogCapture()
{
    kyLog::resetSink();
}

QList<LogCapture::Line> LogCapture::lines() const
{
    // The copy lets messages() and contains() search without holding the lock.
    QMutexLocker lock(&mutex);
    return captured;
}

QList<QByteArray> LogCapture::messages(const std::string &module) const
{
    QList<QByteArray> result;
    for (const Line &line : lines()) {
        if (line.module == module)
            result.append(line.message.trimmed());
    }
    return result;
}

bool LogCapture::contains(const QByteArray &message, int priority) const
{
    for (const Line &line : lines()) {
        if (line.message.trimmed() == message && (priority < 0 || line.priority == priority))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}
