// SPDX-License-Identifier: MIT
// Every answer leaves through here: base64 of the UTF-8 text, wrapped in the page's callback.
#include "httpserver.h"

#include "answers_p.h"
#include "base64codec_p.h"
#include "locallog_p.h"
#include "protocolnames.h"
#include "qhttpresponse.h"

#include <algorithm>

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

// The pointer serves only as a lookup key and is not dereferenced, so asking about a response that
// is already gone is harmless. Without a ticket, any ticket of that answerer matches.
bool HttpServer::isAwaiting(QHttpResponse *resp, Answerer answerer, std::optional<quint64> ticket) const
{
    const auto it = callbackMap.constFind(resp);
    return it != callbackMap.constEnd() && it->answerer == answerer && (!ticket || it->ticket == *ticket);
}

// The map entry is the right to answer: it is taken out before anything is written, so a second
// call for the same response returns without effect. The callback is copied first because erasing
// destroys it.
void HttpServer::DoHttpResponse(QByteArray json, QHttpResponse *resp)
{
    const auto it = callbackMap.find(resp);
    if (it == callbackMap.end())
        return;
    QHttpResponse *const response = resp;
    const QByteArray callback = it->callback;
    callbackMap.erase(it);
    // The entry is gone by now even when the socket is, so no later answer is tried.
    if (!response->isSocketAvailab())
        return;

    // Built on the first call and kept; it stands in for an empty json, such as the one passed for
    // an empty command.
    static const QByteArray fallback = fallbackAnswer();
    const QByteArray &text = json.isEmpty() ? fallback : json;
    // The answer is a C string on its way out: it ends at its first zero byte.
    const qsizetype zero = text.indexOf('\0');
    const qsizetype length = zero < 0 ? text.size() : zero;

    // Encoded straight into the body, between the callback's parts: no second buffer.
    const qsizetype prefixSize = callback.isEmpty() ? 0 : callback.size() + 2;
    const qsizetype suffixSize = callback.isEmpty() ? 0 : 2;
    // The buffer starts uninitialized, so the three sizes must add up to exactly what is written
    // below: for callback "w" that is 3 bytes of prefix, the encoded text and 2 bytes of suffix.
    QByteArray body(prefixSize + kyBase64::encodedSize(length) + suffixSize, Qt::Uninitialized);
    char *out = body.data();
    if (!callback.isEmpty()) {
        out = std::copy(callback.cbegin(), callback.cend(), out);
        *out++ = '(';
        *out++ = '\'';
    }
    out = kyBase64::encodeInto(out, text.constData(), length);
    if (!callback.isEmpty()) {
        *out++ = '\'';
        *out++ = ')';
    }

    static const QString contentType = QStringLiteral("Content-Type");
    static const QString textPlain = QStringLiteral("text/plain");
    response->setHeader(contentType, textPlain);
    // Refusals are sent with 200 as well; the page learns the outcome from the body.
    response->writeHead(200);
    response->end(body);
}

void HttpServer::MainTaskResponseSlot(QByteArray byteJsonResponse, QHttpResponse *resp)
{
    // An answer is dropped when its response has no entry left or is no longer the host's to
    // answer.
    if (isAwaiting(resp, Answerer::Host))
        DoHttpResponse(byteJsonResponse, resp);
    // Cleared even when the answer was dropped, or a page that left early would keep the host
    // marked busy.
    mainTaskBusy.exchange(0);
    kyLocalLog::server(kyLocalLog::Info, "onMainTaskResponseSlot");
}
