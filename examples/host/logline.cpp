// SPDX-License-Identifier: MIT
#include "logline.h"

#include <algorithm>

namespace {

constexpr char cutMarker[] = "\\[cut]";
constexpr qsizetype cutMarkerSize = sizeof cutMarker - 1;

// How many bytes c takes in the line.
int widthOf(uchar c)
{
    if (c == '\\' || c == '\n' || c == '\r' || c == '\t')
        return 2;
    return c < 0x20 || c == 0x7f ? 4 : 1;
}

void appendEscaped(QByteArray &line, uchar c)
{
    static const char hex[] = "0123456789abcdef";
    switch (c) {
    case '\\':
        line += "\\\\";
        return;
    case '\n':
        line += "\\n";
        return;
    case '\r':
        line += "\\r";
        return;
    case '\t':
        line += "\\t";
        return;
    default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
        line += "\\x";
        line += hex[c >> 4];
        line += hex[c & 0xf];
        return;
    }
    line += char(c);
}

bool isContinuation(uchar c)
{
    return (c & 0xc0) == 0x80;
}

} // namespace

void finishLogLine(QByteArray &line, const QByteArray &message, qint64 maxBytes)
{
    const qsizetype prefixSize = line.size();
    // Nearly every line: nothing to escape, and room for all of it.
    const auto needsEscape = [](char c) { return widthOf(uchar(c)) != 1; };
    if (prefixSize + message.size() + 1 <= maxBytes && std::none_of(message.cbegin(), message.cend(), needsEscape)) {
        line += message;
        line += '\n';
        return;
    }

    qint64 width = 0;
    for (const char c : message)
        width += widthOf(uchar(c));
    const bool cut = prefixSize + width + 1 > maxBytes;
    // With the marker and the newline, whatever of the message fits.
    const qint64 room = cut ? maxBytes - prefixSize - cutMarkerSize - 1 : width;
    if (room < 0) {
        // Too small a bound for even the prefix: the line is as much of it as fits.
        line += cutMarker;
        line.truncate(int(maxBytes - 1));
        line += '\n';
        return;
    }

    line.reserve(int(prefixSize + room + cutMarkerSize + 1));
    const qsizetype end = prefixSize + qsizetype(room);
    qsizetype taken = 0;
    for (; taken < message.size(); ++taken) {
        const uchar c = uchar(message.at(taken));
        if (line.size() + widthOf(c) > end)
            break;
        appendEscaped(line, c);
    }
    if (cut) {
        // No half of a UTF-8 character before the marker: back to where the one cut through began.
        if (taken < message.size() && isContinuation(uchar(message.at(taken)))) {
            while (line.size() > prefixSize && isContinuation(uchar(line.back())))
                line.chop(1);
            if (line.size() > prefixSize && uchar(line.back()) >= 0xc0)
                line.chop(1);
        }
        line += cutMarker;
    }
    line += '\n';
}
