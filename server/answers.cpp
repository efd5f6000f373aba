// SPDX-License-Identifier: MIT
#include "answers_p.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>

namespace kyAnswers {

namespace {

// Every answer is serialised, and going through QJsonObject costs more than the rest of a request.
// Members are written here exactly as Qt 6 writes them (doubles by Qt itself); integers keep every
// digit on Qt 5 too, whose writer would round them to a double. A type no command brings in leaves
// the whole answer to Qt.
bool needsCare(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || u == '"' || u == '\\' || c.isSurrogate();
}

bool appendJsonString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    // Most text needs no escape: it leaves in one conversion.
    if (std::none_of(text.cbegin(), text.cend(), needsCare)) {
        out += text.toUtf8();
        out += '"';
        return true;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\') {
                out += char(u);
                continue;
            }
            out += '\\';
            switch (u) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '\b':
                out += 'b';
                break;
            case '\f':
                out += 'f';
                break;
            case '\n':
                out += 'n';
                break;
            case '\r':
                out += 'r';
                break;
            case '\t':
                out += 't';
                break;
            default:
                out += "u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            }
        } else if (u < 0x800) {
            out += char(0xc0 | (u >> 6));
            out += char(0x80 | (u & 0x3f));
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t cp = QChar::surrogateToUcs4(c, text.at(++i));
            out += char(0xf0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3f));
            out += char(0x80 | ((cp >> 6) & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        } else if (c.isSurrogate()) {
            // Half a pair is no character: Qt writes it as an escape, and so do we.
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(u >> shift) & 0xf];
        } else {
            out += char(0xe0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3f));
            out += char(0x80 | (u & 0x3f));
        }
    }
    out += '"';
    return true;
}

bool appendJsonObject(QByteArray &out, const QVariantMap &object);
bool appendJsonValue(QByteArray &out, const QVariant &value);

bool appendJsonArray(QByteArray &out, const QVariantList &list)
{
    out += '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i != 0)
            out += ',';
        if (!appendJsonValue(out, list.at(i)))
            return false;
    }
    out += ']';
    return true;
}

// Qt's text for a double differs between the majors in ways not worth copying: it writes each one.
void appendJsonDouble(QByteArray &out, double d)
{
    const QByteArray text = QJsonDocument(QJsonArray{QJsonValue(d)}).toJson(QJsonDocument::Compact);
    out += text.mid(1, text.size() - 2);
}

bool appendJsonValue(QByteArray &out, const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out += "null";
        return true;
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return true;
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Every digit, as Qt 6 writes it; Qt 5 would write the nearest double, and a task id of 2^53 + 1
        // would come back as another one.
        out += QByteArray::number(value.toLongLong());
        return true;
    case QMetaType::Double:
        appendJsonDouble(out, value.toDouble());
        return true;
    case QMetaType::QString:
        return appendJsonString(out, value.toString());
    case QMetaType::QVariantMap:
        return appendJsonObject(out, value.toMap());
    case QMetaType::QVariantList:
        return appendJsonArray(out, value.toList());
    default:
        return false;
    }
}

bool appendJsonObject(QByteArray &out, const QVariantMap &object)
{
    out += '{';
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it != object.constBegin())
            out += ',';
        if (!appendJsonString(out, it.key()))
            return false;
        out += ':';
        if (!appendJsonValue(out, it.value()))
            return false;
    }
    out += '}';
    return true;
}

} // namespace

QByteArray serialize(const QVariantMap &answer)
{
    QByteArray out;
    out.reserve(128);
    if (appendJsonObject(out, answer))
        return out;
    return QJsonDocument(QJsonObject::fromVariantMap(answer)).toJson(QJsonDocument::Compact);
}

bool appendTaskId(QByteArray &out, const QByteArray &prefix, const QVariant &taskId)
{
    out.reserve(prefix.size() + 32);
    out += prefix;
    out += "\"task_id\":";
    if (!appendJsonValue(out, taskId))
        return false;
    out += '}';
    return true;
}

QByteArray prefixOf(const QVariantMap &members)
{
    QByteArray text = serialize(members);
    text.chop(1);
    if (!members.isEmpty())
        text += ',';
    return text;
}

QJsonObject parseCommandObject(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QVariantMap parseCommand(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return QVariantMap();
    return document.object().toVariantMap();
}

namespace {

bool isNumber(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// JSON numbers arrive as double on Qt 5 and as integer or double on Qt 6; both print the same text.
QString numberText(const QVariant &value)
{
    if (value.userType() != QMetaType::Double)
        return value.toString();
    const double d = value.toDouble();
    if (std::fabs(d) < 9007199254740992.0 && d == std::trunc(d))
        return QString::number(qint64(d));
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString memberText(const QVariant &value)
{
    if (value.userType() == QMetaType::QString)
        return value.toString();
    if (isNumber(value))
        return numberText(value);
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

QByteArray memberBytes(const QVariant &value)
{
    return memberText(value).toUtf8();
}

QByteArray memberBytes(const QJsonValue &value)
{
    // The map held each member as QJsonValue::toVariant() gives it: the same text either way.
    if (value.isString())
        return value.toString().toUtf8();
    return memberBytes(value.toVariant());
}

} // namespace kyAnswers
