// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API.

#include <QtCore/QByteArray>

// The current time in the fixed RFC 1123 form, "Sun, 06 Nov 1994 08:49:37 GMT".
// Formatted at most once a second per thread: every response carries it.
QByteArray currentHttpDate();
