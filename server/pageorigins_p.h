// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: which pages intake serves once the host has set a list of allowed origins.

#include "headerhash.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace kyPageOrigins {

// The form origins are compared in: lower-case scheme and host (IDN hosts in their ASCII form), the port
// only when it is not the scheme's default, nothing after it. "null" stays "null". Empty when text
// names no origin (no scheme or no host).
QString key(const QString &text);

// Why the request with these headers is not served under the allowed keys, as the log line that says
// so; empty when it is served. The line names the page's origin and, when the Host header is what
// failed, that host: nothing of the command, nor the path or query of a Referer.
QByteArray refusal(const QStringList &allowedKeys, const HeaderHash &headers);

} // namespace kyPageOrigins
