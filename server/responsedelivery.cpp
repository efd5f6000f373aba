// SPDX-License-Identifier: MIT
// Every answer leaves through here: base64 of the UTF-8 text, wrapped in the page's callback.
#include "httpserver.h"

#include "answers_p.h"
#include "locallog_p.h"
#include "protocolnames.h"
#include "qhttpresponse.h"

using namespace kyProtocol;

namespace {

QByteArray fallbackAnswer()
{
    QVariantMap answer;
    answer.insert(name<CODE>(), -6);
    answer.insert(name<ERROR_MSG>(), QStringLiteral("unknown error type, please contact our team."));
    return kyAnswers::serialize(answer);
}

} // namespace

bool HttpServer::isAwaiting(QHttpResponse *resp, Answerer answerer, std::optional<quint64> ticket) const
{
    const auto it = callbackMap.constFind(resp);
    return it != callbackMap.constEnd() && it->answerer == answerer && (!ticket || it->ticket == *ticket);
}

void HttpServer::DoHttpResponse(QByteArray json, QHttpResponse *resp)
{
    const auto it = callbackMap.find(resp);
    if (it == callbackMap.end())
        return;
    // The guard, not the raw key, tells whether the response still exists.
    QHttpResponse *const response = it->response.data();
    const QByteArray callback = it->callback;
    callbackMap.erase(it);
    if (!response || !response->isSocketAvailab())
        return;

    static const QByteArray fallback = fallbackAnswer();
    const QByteArray &text = json.isEmpty() ? fallback : json;
    // The answer is a C string on its way out: it ends at its first zero byte.
    const int zero = text.indexOf('\0');
    const QByteArray encoded = (zero < 0 ? text : text.left(zero)).toBase64();

    QByteArray body;
    if (callback.isEmpty()) {
        body = encoded;
    } else {
        body.reserve(callback.size() + encoded.size() + 4);
        body += callback;
        body += "('";
        body += encoded;
        body += "')";
    }

    static const QString contentType = QStringLiteral("Content-Type");
    static const QString textPlain = QStringLiteral("text/plain");
    response->setHeader(contentType, textPlain);
    response->writeHead(200);
    response->end(body);
}

void HttpServer::MainTaskResponseSlot(QByteArray byteJsonResponse, QHttpResponse *resp)
{
    if (isAwaiting(resp, Answerer::Host))
        DoHttpResponse(byteJsonResponse, resp);
    mainTaskBusy.exchange(0);
    kyLocalLog::server(kyLog::Info, "onMainTaskResponseSlot");
}
