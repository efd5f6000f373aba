// SPDX-License-Identifier: MIT
#include "hostcommands.h"

#include "httpserver.h"
#include "kylog.h"
#include "kyutils.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSysInfo>
#include <QtCore/QTimer>

namespace {

QString machineUmid()
{
    QByteArray id = QSysInfo::machineUniqueId();
    if (id.isEmpty())
        id = QSysInfo::machineHostName().toUtf8();
    // The raw machine id is not ours to hand out; a digest of it is stable and says nothing of it.
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray("kylocalserve-umid:" + id), QCryptographicHash::Sha256).toHex().left(32));
}

// The function as the page sent it: text as it is, any other JSON value as its compact JSON text.
QString sentFunction(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined())
        return QString();
    // A lone value is no document: written inside an array, then the brackets taken off.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// Compact JSON, keys ascending, as Qt writes it, except that the library's integers keep every digit:
// Qt 5 writes any integer as a double, and a task id past 2^53 would come back as another one.
QByteArray answerText(const QJsonObject &answer, const QVariantMap &varsResMap)
{
    QByteArray text = "{";
    for (auto it = answer.constBegin(); it != answer.constEnd(); ++it) {
        if (text.size() > 1)
            text += ',';
        const QByteArray member = QJsonDocument(QJsonObject{{it.key(), it.value()}}).toJson(QJsonDocument::Compact);
        const QVariant given = varsResMap.value(it.key());
        if (given.userType() == QMetaType::LongLong && it.value().isDouble()) {
            // The number is last and holds no quote: the key ends at the last quote and colon.
            text += member.mid(1, member.lastIndexOf("\":") + 1) + QByteArray::number(given.toLongLong());
        } else {
            text += member.mid(1, member.size() - 2);
        }
    }
    return text + '}';
}

QString stringMember(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

// Answers are small maps of names to text and integers: written here as answerText() above would
// write them, without building a QJsonObject. Any other value leaves the whole answer to it.
bool appendText(QByteArray &out, const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == '"' || u == '\\' || c.isSurrogate())
            return false;
    }
    out += '"';
    out += text.toUtf8();
    out += '"';
    return true;
}

bool appendValue(QByteArray &out, const QVariant &value)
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
        // Every digit, as Qt 6 writes them and as the fallback below keeps them on Qt 5 too.
        out += QByteArray::number(value.toLongLong());
        return true;
    case QMetaType::QString:
        return appendText(out, value.toString());
    default:
        return false;
    }
}

QByteArray answerText(const QVariantMap &answer)
{
    QByteArray out;
    out.reserve(128);
    out += '{';
    for (auto it = answer.constBegin(); it != answer.constEnd(); ++it) {
        if (it != answer.constBegin())
            out += ',';
        bool written = appendText(out, it.key());
        out += ':';
        written = written && appendValue(out, it.value());
        if (!written)
            return answerText(QJsonObject::fromVariantMap(answer), answer);
    }
    out += '}';
    return out;
}

} // namespace

HostCommands::HostCommands(HttpServer &server, int answerDelayMs, QObject *parent)
    : QObject(parent)
    , answerDelayMs(answerDelayMs)
{
    // Resolved once here; looking the slot up by name for every answer costs more than the answer.
    connect(this, SIGNAL(answerReady(QByteArray, QHttpResponse *)), &server,
            SLOT(MainTaskResponseSlot(QByteArray, QHttpResponse *)), Qt::DirectConnection);
}

QByteArray HostCommands::answerFor(const QVariantMap &varsResMap, const QByteArray &command)
{
    const QJsonObject request = QJsonDocument::fromJson(command).object();
    const QString sent = sentFunction(request.value(QStringLiteral("function")));
    // Names are matched without regard to case, as the library matches its own.
    const QString function = sent.toLower();
    const QJsonObject data = request.value(QStringLiteral("data")).toObject();
    kyUtils &utils = kyUtils::getInstance();
    utils.setRecentLocalServTask(sent);

    QVariantMap answer = varsResMap;
    auto succeed = [&answer] {
        answer.insert(QStringLiteral("code"), 0);
        answer.insert(QStringLiteral("error"), QStringLiteral("ok"));
    };
    auto refuse = [&answer](int code, const QString &error) {
        answer.insert(QStringLiteral("code"), code);
        answer.insert(QStringLiteral("error"), error);
    };

    if (function == QStringLiteral("log_in")) {
        const QString account = stringMember(data, QStringLiteral("account_name"));
        if (account.isEmpty()) {
            refuse(-3, QStringLiteral("account_name is required"));
        } else {
            // The token proves the sign-in to the real client's back end; it is never logged or echoed.
            utils.accountName = account;
            succeed();
            answer.insert(QStringLiteral("account_name"), account);
            kyLog::log("ReferenceHost", kyLog::Info, "signed in: %s", account.toUtf8().constData());
        }
    } else if (function == QStringLiteral("get_cur_user")) {
        succeed();
        answer.insert(QStringLiteral("account_name"), utils.accountName);
    } else if (function == QStringLiteral("logoff_user")) {
        utils.accountName.clear();
        succeed();
    } else if (function == QStringLiteral("set_root_path")) {
        const QString rootPath = stringMember(data, QStringLiteral("root_path"));
        if (rootPath.isEmpty()) {
            refuse(-3, QStringLiteral("root_path is required"));
        } else {
            utils.curRootPath = rootPath;
            succeed();
            answer.insert(QStringLiteral("root_path"), rootPath);
        }
    } else if (function == QStringLiteral("get_cur_root_path")) {
        succeed();
        answer.insert(QStringLiteral("root_path"), utils.curRootPath);
    } else if (function == QStringLiteral("get_umid")) {
        static const QString umid = machineUmid();
        succeed();
        answer.insert(QStringLiteral("umid"), umid);
    } else {
        refuse(-2, QStringLiteral("error, invalid commond."));
    }
    return answerText(answer);
}

void HostCommands::handle(const QVariantMap &varsResMap, const QByteArray &byteJsonReq_in, QHttpResponse *resp)
{
    const QByteArray answer = answerFor(varsResMap, byteJsonReq_in);
    if (answerDelayMs == 0) {
        Q_EMIT answerReady(answer, resp);
        return;
    }
    QTimer::singleShot(answerDelayMs, this, [this, answer, resp] { Q_EMIT answerReady(answer, resp); });
}
