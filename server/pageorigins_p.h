// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: which requests intake serves: the Host check, and the list of allowed origins.

#include "headerhash.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace kyPageOrigins {

// The form origins are compared in: lower-case scheme and host (IDN hosts in their ASCII form), the port
// only when it is not the scheme's default, nothing after it. "null" stays "null". Empty when text
// names no origin (no scheme or no host).
QString key(const QString &text);

// Whether a Host header's value names this machine's loopback as a browser reaching us writes it:
// 127.0.0.1 or localhost (any letter case), with or without a port. After a DNS rebinding the browser
// still connects to us, but names the attacker's host.
bool namesLoopback(const char *host, int size);

// The log line that refuses a request whose Host header is host: it names that host and the page's
// origin, nothing of the command, nor the path or query of a Referer.
QByteArray hostRefusal(const QStringList &allowedKeys, const QByteArray &host, const HeaderHash &headers);

// Why the request with these headers, whose Host has passed, is not served under the allowed keys, as
// the log line that says so; empty when it is served. The line names the page's origin, as above.
QByteArray refusal(const QStringList &allowedKeys, const HeaderHash &headers);

} // namespace kyPageOrigins
