#include "answers_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QLocale>

#include <cmath>

namespace kyAnswers {

QByteArray serialize(const QVariantMap &answer)
{
    return QJsonDocument(QJsonObject::fromVariantMap(answer)).toJson(QJsonDocument::Compact);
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

} // namespace kyAnswers
