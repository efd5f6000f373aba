// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMutex>

#include <string>

// Captures the host's log for the life of the object; lines from any thread.
class LogCapture
{
public:
    struct Line
    {
        std::string module;
        int priority;
        QByteArray message;
    };

    LogCapture();
    ~LogCapture();

    QList<Line> lines() const;
    // Messages of one module, without the padding to 40 columns.
    QList<QByteArray> messages(const std::string &module = "LocalServer") const;
    bool contains(const QByteArray &message, int priority = -1) const;
    void clear();

private:
    mutable QMutex mutex;
    QList<Line> captured;
};
