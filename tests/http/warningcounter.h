// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

// Counts the Qt warnings emitted while it lives, expected (ignoreMessage) ones included, and passes
// every message on to the handler before it, so QTest still matches and reports them. One at a time.
class WarningCounter
{
public:
    WarningCounter();
    ~WarningCounter();
    WarningCounter(const WarningCounter &) = delete;
    WarningCounter &operator=(const WarningCounter &) = delete;

    int count() const { return int(m_messages.size()); }
    QStringList messages() const { return m_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QtMessageHandler m_previous;
    QStringList m_messages;
};
