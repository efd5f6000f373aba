// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: how answers become text, shared by the command server and the monitor worker.

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QVariantMap>

namespace kyAnswers {

// Compact JSON, keys ascending; an invalid value (a missing "task_id") becomes null.
QByteArray serialize(const QVariantMap &answer);

// The command as a map; anything but a JSON object with at least one member gives an empty map.
QVariantMap parseCommand(const QByteArray &json);

// The command as an object, read without the map; anything but a JSON object gives an empty one.
QJsonObject parseCommandObject(const QByteArray &json);

// Completes an answer whose other members are already written, as `prefix` (the text serialize() gives
// for them without the closing brace, then a comma), with "task_id" last, as its key sorts: exactly
// what serialize() gives for the whole map. False when the writer leaves this value to Qt; the caller
// then serialises the whole map.
bool appendTaskId(QByteArray &out, const QByteArray &prefix, const QVariant &taskId);

// serialize() of an answer without "task_id", cut open for appendTaskId().
QByteArray prefixOf(const QVariantMap &members);

// A member as bytes: strings as UTF-8, numbers and booleans as their text, anything else empty.
QByteArray memberBytes(const QVariant &value);
QByteArray memberBytes(const QJsonValue &value);

// A member as text for comparisons: numbers as their decimal text, a missing or null value empty.
QString memberText(const QVariant &value);

} // namespace kyAnswers
