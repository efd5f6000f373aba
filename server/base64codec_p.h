// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: base64 both ways, as commands arrive and answers leave.

#include <QtCore/QByteArray>

namespace kyBase64 {

// What QByteArray::fromBase64() gives for the same text. Padded standard base64, nearly all a page
// sends, is decoded in one pass; anything else (spaces, the URL alphabet, bad padding) goes to Qt's
// lenient decoder.
QByteArray decode(const QByteArray &text);

// The length of the padded base64 of length bytes.
constexpr qsizetype encodedSize(qsizetype length)
{
    return (length + 2) / 3 * 4;
}

// Writes the padded base64 of length bytes at out, exactly as QByteArray::toBase64() writes it, and
// returns the end of what it wrote: encodedSize(length) bytes. Written in place, an answer needs no
// second buffer.
char *encodeInto(char *out, const char *data, qsizetype length);

} // namespace kyBase64
