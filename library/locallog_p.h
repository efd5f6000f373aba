// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: the library's one way into the host's log.

#include "kylog.h"

#include <QtCore/QByteArray>

namespace kyLocalLog {

inline constexpr const char *serverModule = "LocalServer";
inline constexpr const char *monitorModule = "kyMonitorThreadObj";

// The log4cpp scale's ERROR and INFO. Cast, not named from kyLog: the host's LOG_PRIORITY may be an int or
// an enum of its own, and the host's kyLog need not name them.
inline constexpr LOG_PRIORITY Error = static_cast<LOG_PRIORITY>(300);
inline constexpr LOG_PRIORITY Info = static_cast<LOG_PRIORITY>(600);

// Every line has the host's fixed shape: two empty prefixes, then the message padded to 40 columns.
inline void write(const char *module, LOG_PRIORITY priority, const QByteArray &message)
{
    kyLog::log(module, priority, "%s%s%-40s", "", "", message.constData());
}

inline void server(LOG_PRIORITY priority, const QByteArray &message)
{
    write(serverModule, priority, message);
}

} // namespace kyLocalLog
