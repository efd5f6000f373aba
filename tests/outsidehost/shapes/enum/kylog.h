// SPDX-License-Identifier: MIT
#pragma once
// A host's own logging facade whose LOG_PRIORITY is an enum, the natural reading of log4cpp's scale.

#include <QtCore/QByteArrayList>
#include <QtCore/qglobal.h>

#include <string>

#if defined(OUTSIDE_KYLOG4CPP_BUILDING)
#  define OUTSIDE_KYLOG4CPP_EXPORT Q_DECL_EXPORT
#else
#  define OUTSIDE_KYLOG4CPP_EXPORT Q_DECL_IMPORT
#endif

enum LOG_PRIORITY { LOG_ERROR = 300, LOG_INFO = 600 };

class OUTSIDE_KYLOG4CPP_EXPORT kyLog
{
public:
    static bool log(const std::string &module, LOG_PRIORITY priority, const char *format, ...);

    // The host's journal: one "module|priority|message" entry per call, message bytes unchanged.
    static QByteArrayList journal();
};
