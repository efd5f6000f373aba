#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: how answers become text, shared by the command server and the monitor worker.

#include <QtCore/QByteArray>
#include <QtCore/QVariantMap>

namespace kyAnswers {

// Compact JSON, keys ascending; an invalid value (a missing "task_id") becomes null.
QByteArray serialize(const QVariantMap &answer);

// The command as a map; anything but a JSON object with at least one member gives an empty map.
QVariantMap parseCommand(const QByteArray &json);

// A member as bytes: strings as UTF-8, numbers and booleans as their text, anything else empty.
QByteArray memberBytes(const QVariant &value);

// A member as text for comparisons: numbers as their decimal text, a missing or null value empty.
QString memberText(const QVariant &value);

} // namespace kyAnswers
