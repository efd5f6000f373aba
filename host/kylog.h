// SPDX-License-Identifier: MIT
#pragma once
// The host's logging facade. The library only calls kyLog::log; where the lines go is the host's choice.

#include "kyhost_export.h"

#include <QtCore/QByteArray>

#include <functional>
#include <string>

// The log4cpp priority scale: lower is more severe.
typedef int LOG_PRIORITY;

class KYHOST_EXPORT kyLog
{
public:
    enum Priority : LOG_PRIORITY { Error = 300, Info = 600 };

    // printf-style: module, priority, format, arguments. The formatted text is passed on as bytes.
    static bool log(const std::string &module, LOG_PRIORITY priority, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

    // Stand-in only: where formatted lines go. The default sink writes the lines to stderr: error lines
    // at once, those of the application's event-loop thread in blocks, within a tenth of a second.
    using Sink = std::function<void(const std::string &module, LOG_PRIORITY priority, const QByteArray &message)>;
    static void setSink(Sink sink);
    static void resetSink();
};
