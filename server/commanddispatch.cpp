// SPDX-License-Identifier: MIT
// What happens to a decoded command: answered here, queued for the monitor, or handed to the host.
#include "httpserver.h"

#include "answers_p.h"
#include "kyutils.h"
#include "locallog_p.h"
#include "protocolnames.h"

using namespace kyProtocol;

namespace {

// What `is_installed` tells a page as `client_version`: fixed by the protocol, which pages compare
// against. It is not the release version (KYLOCALSERVE_VERSION_STRING), which changes with every release.
constexpr char wireClientVersion[] = "0.9.8";

QByteArray upperName(const QString &text)
{
    return text.toUtf8().toUpper();
}

QVariantMap invalidCommandAnswer()
{
    QVariantMap answer;
    answer.insert(name<CODE>(), -2);
    answer.insert(name<ERROR_MSG>(), QStringLiteral("error, invalid commond."));
    return answer;
}

QVariantMap stateServiceAnswer()
{
    QVariantMap answer;
    answer.insert(name<CODE>(), 0);
    answer.insert(name<DATA>(), QStringLiteral("busy"));
    return answer;
}

QVariantMap isInstalledAnswer()
{
    QVariantMap answer;
    answer.insert(name<CODE>(), 0);
    answer.insert(name<ERROR_MSG>(), QStringLiteral("connect is ok."));
    answer.insert(QStringLiteral("client_version"), QLatin1String(wireClientVersion));
    return answer;
}

// A fixed answer with the command's task id: its text is made once, and only the id is written
// each time. The rare id the writer leaves to Qt goes the long way, through the map.
QByteArray fixedAnswer(const QByteArray &prefix, QVariantMap (*members)(), const QVariant &taskId)
{
    QByteArray text;
    if (kyAnswers::appendTaskId(text, prefix, taskId))
        return text;
    QVariantMap answer = members();
    answer.insert(name<TASK_ID>(), taskId);
    return kyAnswers::serialize(answer);
}

} // namespace

void HttpServer::DoTaskExecute(const QByteArray &json, QHttpResponse *resp)
{
    static const QByteArray stateService = upperName(name<STATE_SERVICE>());
    static const QByteArray forceResetPub = upperName(name<FORCE_RESET_PUB>());
    static const QByteArray isInstalled = upperName(name<IS_INSTALLED>());
    static const QByteArray forceClosePub = upperName(name<FORCE_CLOSE_PUB>());
    static const QByteArray pathChangeMonitor = upperName(name<PATH_CHANGE_MONITOR>());
    static const QByteArray invalidText = kyAnswers::serialize(invalidCommandAnswer());
    static const QByteArray invalidPrefix = kyAnswers::prefixOf(invalidCommandAnswer());
    static const QByteArray stateServicePrefix = kyAnswers::prefixOf(stateServiceAnswer());
    static const QByteArray isInstalledPrefix = kyAnswers::prefixOf(isInstalledAnswer());

    const QJsonObject request = kyAnswers::parseCommandObject(json);
    if (request.isEmpty()) {
        kyLocalLog::server(kyLocalLog::Error, "error, invalid commond");
        DoHttpResponse(invalidText, resp);
        return;
    }

    // A missing task id is an invalid value, which the answer carries as null.
    const QVariant taskId = request.value(name<TASK_ID>()).toVariant();
    const QByteArray function = kyAnswers::memberBytes(request.value(name<FUNCTION>())).toUpper();

    if (function == stateService) {
        DoHttpResponse(fixedAnswer(stateServicePrefix, stateServiceAnswer, taskId), resp);
    } else if (function == forceResetPub) {
        kyLocalLog::server(kyLocalLog::Error, "error, invalid commond");
        DoHttpResponse(fixedAnswer(invalidPrefix, invalidCommandAnswer, taskId), resp);
    } else if (function == isInstalled) {
        DoHttpResponse(fixedAnswer(isInstalledPrefix, isInstalledAnswer, taskId), resp);
    } else if (function == forceClosePub) {
        // No answer: the host is asked to end the process.
        HandleCloseHttpServeSlot();
        Q_EMIT DoExitProcessSignal(0);
    } else {
        QVariantMap answer;
        answer.insert(name<TASK_ID>(), taskId);
        if (function == pathChangeMonitor) {
            const QJsonValue data = request.value(name<DATA>());
            const QJsonObject arguments = data.isObject() ? data.toObject() : QJsonObject();
            newMonitorCome(answer, kyAnswers::memberBytes(arguments.value(name<TARGET_PATH>())), resp);
        } else if (mainTaskBusy.load() != 0) {
            kyUtils &utils = kyUtils::getInstance();
            answer.insert(name<CODE>(), -1);
            answer.insert(name<ERROR_MSG>(), QStringLiteral("busy, please wait for a moment."));
            answer.insert(name<RECENTLY_TASK>(), utils.GetRecentLocalServTask());
            answer.insert(name<ACCOUNT_NAME>(), utils.accountName);
            answer.insert(name<CUR_ROOT_PATH>(), utils.curRootPath);
            DoHttpResponse(kyAnswers::serialize(answer), resp);
        } else {
            mainTaskBusy.exchange(1);
            // Marked before the emission: a host connected directly may answer from inside it.
            callbackMap[resp].answerer = Answerer::Host;
            Q_EMIT MainTaskRequseSignal(answer, json, resp);
            kyLocalLog::server(kyLocalLog::Info, "emit MainTaskRequseSignal");
        }
    }
}
