// SPDX-License-Identifier: MIT
#pragma once
// The stand-in for the host's logging facade: the published declaration (contract/kylog.h) and, after it,
// what the tests and the reference host need besides. The library only calls kyLog::log.

#include "kylocalserve_host_export.h"

#include <QtCore/QByteArray>

#include <functional>
#include <string>

// The log4cpp priority scale: lower is more severe.
typedef int LOG_PRIORITY;

class KYLOCALSERVE_KYLOG4CPP_EXPORT kyLog
{
public:
    // printf-style: module, priority, format, arguments. The formatted text is passed on as bytes.
    static bool log(const std::string &module, LOG_PRIORITY priority, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

    // Stand-in only from here on.
    enum Priority : LOG_PRIORITY { Error = 300, Info = 600 };

    // Where formatted lines go. The default sink writes the lines to stderr: error lines
    // at once, those of the application's event-loop thread in blocks, within a tenth of a second.
    using Sink = std::function<void(const std::string &module, LOG_PRIORITY priority, const QByteArray &message)>;
    static void setSink(Sink sink);
    static void resetSink();
};
