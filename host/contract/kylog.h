// SPDX-License-Identifier: MIT
#pragma once
/*!
 * \file kylog.h
 * \brief The host's logging facade as kylocalserve calls it; the host's kylog4cpp defines it.
 */

#include "kylocalserve_host_export.h"

#include <string>

/*!
 * \brief A log4cpp priority: 300 for failures, 600 for progress and information; lower is more severe.
 *
 * A plain int, not an enum: the library's calls are linked against
 * kyLog::log(const std::string &, int, const char *, ...).
 */
typedef int LOG_PRIORITY;

/*!
 * \brief The host's logging facade. The library calls only log(); where lines go is the host's choice.
 */
class KYLOCALSERVE_KYLOG4CPP_EXPORT kyLog
{
public:
    /*!
     * \brief Writes one printf-style line: module, priority, format, then the format's arguments.
     *
     * Called by the library from the server thread and from the monitor thread at the same time, so it
     * must be thread-safe. The library's calls are always ("LocalServer" or "kyMonitorThreadObj",
     * 300 or 600, "%s%s%-40s", "", "", message); the message bytes are passed unchanged, some are GBK.
     * The result is ignored.
     */
    static bool log(const std::string &module, LOG_PRIORITY priority, const char *format, ...);
};
