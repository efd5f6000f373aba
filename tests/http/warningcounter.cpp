// SPDX-License-Identifier: MIT
#include "warningcounter.h"

namespace {
// Hooks Qt's message handler while a counter lives. The handler is a static function, so this
// pointer leads it to the counter, which stores warnings and forwards messages to the handler it
// replaced.
WarningCounter *g_current = nullptr;
}

WarningCounter::WarningCounter()
    : m_previous(nullptr)
{
    Q_ASSERT(!g_current);
    g_current = this;
    m_previous = qInstallMessageHandler(&WarningCounter::handle);
}

WarningCounter::~WarningCounter()
{
    qInstallMessageHandler(m_previous);
    g_current = nullptr;
}

void WarningCounter::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    WarningCounter *self = g_current;
    if (!self)
        return;
    if (type == QtWarningMsg)
        self->m_messages.append(message);
    if (self->m_previous)
        self->m_previous(type, context, message);
}
