// SPDX-License-Identifier: MIT
#pragma once
// A host's own logging facade, written as an application developer would from kylocalserve's published
// kylog.h: its own export macro, its own sink (an in-memory journal), nothing taken from kylocalserve.

#include <QtCore/QByteArrayList>
#include <QtCore/qglobal.h>

#include <string>

#if defined(OUTSIDE_KYLOG4CPP_BUILDING)
#  define OUTSIDE_KYLOG4CPP_EXPORT Q_DECL_EXPORT
#else
#  define OUTSIDE_KYLOG4CPP_EXPORT Q_DECL_IMPORT
#endif

typedef int LOG_PRIORITY;

class OUTSIDE_KYLOG4CPP_EXPORT kyLog
{
public:
    static bool log(const std::string &module, LOG_PRIORITY priority, const char *format, ...);

    // The host's journal: one "module|priority|message" entry per call, message bytes unchanged.
    static QByteArrayList journal();
};
