// SPDX-License-Identifier: MIT
#include "httpdate_p.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>

QByteArray currentHttpDate()
{
    thread_local qint64 cachedSecond = -1;
    thread_local QByteArray cachedText;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 second = now.toSecsSinceEpoch();
    if (second != cachedSecond) {
        // QLocale::c(): English day and month names whatever the user's locale.
        cachedText = QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1()
            + QByteArrayLiteral(" GMT");
        cachedSecond = second;
    }
    return cachedText;
}
