// SPDX-License-Identifier: MIT
#include "wireformat.h"

#include <QtCore/QRegularExpression>

#include <cstring>

namespace {
// Fixed-length on purpose: a day of month without its leading zero would not match.
constexpr int kDateLength = 29;
}

QByteArray maskDate(const QByteArray &raw)
{
    static const QRegularExpression date(QStringLiteral(
        "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), (0[1-9]|[12][0-9]|3[01]) "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 2[0-9]{3} "
        "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] GMT\r\n"));
    // Latin-1 maps one byte to one character and back, so bytes outside ASCII come through the
    // round trip unchanged.
    QString text = QString::fromLatin1(raw);
    text.replace(date, QStringLiteral("\r\nDate: ") + QLatin1String(kDateToken) + QStringLiteral("\r\n"));
    return text.toLatin1();
}

int unmaskedSize(const QByteArray &masked)
{
    const int tokens = int(masked.count(kDateToken));
    // A token is 6 characters long and stands for 29, so it adds 23: 100 masked bytes with two
    // tokens give 146.
    return int(masked.size()) + tokens * (kDateLength - int(std::strlen(kDateToken)));
}

QByteArray requestHead(const QByteArray &requestLine, const QByteArray &headerLines)
{
    // Header lines must bring their own CRLF; with none given, the empty line follows the request
    // line directly.
    return requestLine + "\r\n" + headerLines + "\r\n";
}
