// SPDX-License-Identifier: MIT
#include "openfilelimit.h"

#include "kylog.h"

#include <QtCore/QtGlobal>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#if defined(Q_OS_MACOS)
#include <climits>
#endif

void raiseOpenFileLimit()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t before = limit.rlim_cur;
    rlim_t wanted = limit.rlim_max;
#if defined(Q_OS_MACOS)
    // macOS reports an unlimited hard limit but refuses a soft one above OPEN_MAX.
    if (wanted == RLIM_INFINITY || wanted > rlim_t(OPEN_MAX))
        wanted = rlim_t(OPEN_MAX);
#endif
    if (before >= wanted)
        return;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        kyLog::log("ReferenceHost", kyLog::Error, "open files: cannot raise the soft limit of %llu: %s",
                   static_cast<unsigned long long>(before), std::strerror(errno));
        return;
    }
    kyLog::log("ReferenceHost", kyLog::Info, "open files: soft limit raised from %llu to %llu",
               static_cast<unsigned long long>(before), static_cast<unsigned long long>(wanted));
}
#else
void raiseOpenFileLimit()
{
    // Windows limits handles per system, not per process, and the C runtime's descriptors are not what
    // sockets use: nothing to raise.
}
#endif
