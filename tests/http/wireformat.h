// SPDX-License-Identifier: MIT
#pragma once
// Answers compared byte for byte: the one part that changes from run to run, the Date value, is
// checked for its form and replaced by a fixed token.
#include <QtCore/QByteArray>

inline constexpr char kDateToken[] = "<date>";

// Every "Date: <RFC 1123 date>" line with the token instead of the value; a malformed date stays.
QByteArray maskDate(const QByteArray &raw);

// The size of an answer written with kDateToken once the real dates stand in for the tokens.
int unmaskedSize(const QByteArray &masked);

// A request line and headers with an empty line after them.
QByteArray requestHead(const QByteArray &requestLine, const QByteArray &headerLines = QByteArray());
