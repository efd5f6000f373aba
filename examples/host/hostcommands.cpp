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

QString stringMember(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

// Compact JSON, keys ascending as QJsonObject keeps them, integers as integers. Qt 5 writes every number as
// a double, which rounds an integer task id past 2^53 to another one: there it goes in as its digits in
// quotes, which are then taken off. Only the member itself reads "task_id":"digits" in the text, as the
// quotes of a string inside a value are escaped.
QByteArray answerText(QJsonObject answer, const QVariant &taskId)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    constexpr qint64 exactInDouble = qint64(1) << 53;
    if (taskId.userType() == QMetaType::LongLong
        && (taskId.toLongLong() > exactInDouble || taskId.toLongLong() < -exactInDouble)) {
        const QByteArray digits = QByteArray::number(taskId.toLongLong());
        answer.insert(QStringLiteral("task_id"), QString::fromLatin1(digits));
        QByteArray text = QJsonDocument(answer).toJson(QJsonDocument::Compact);
        const QByteArray quoted = "\"task_id\":\"" + digits + '"';
        return text.replace(text.indexOf(quoted), quoted.size(), "\"task_id\":" + digits);
    }
#else
    Q_UNUSED(taskId);
#endif
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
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

    // The library's map holds the request's "task_id"; the host adds its members to it.
    QJsonObject answer = QJsonObject::fromVariantMap(varsResMap);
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
    return answerText(answer, varsResMap.value(QStringLiteral("task_id")));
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
