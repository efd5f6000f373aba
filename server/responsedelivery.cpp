// SPDX-License-Identifier: MIT
// Every answer leaves through here: base64 of the UTF-8 text, wrapped in the page's callback.
#include "httpserver.h"

#include "answers_p.h"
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

// Base64 with padding, as QByteArray::toBase64() writes it; returns the end of what it wrote.
char *appendBase64(char *out, const char *data, int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    int i = 0;
    for (; i + 2 < length; i += 3) {
        const unsigned triple = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        *out++ = alphabet[triple >> 18];
        *out++ = alphabet[(triple >> 12) & 63];
        *out++ = alphabet[(triple >> 6) & 63];
        *out++ = alphabet[triple & 63];
    }
    if (i < length) {
        const bool two = i + 1 < length;
        const unsigned triple = unsigned(in[i]) << 16 | (two ? unsigned(in[i + 1]) << 8 : 0u);
        *out++ = alphabet[triple >> 18];
        *out++ = alphabet[(triple >> 12) & 63];
        *out++ = two ? alphabet[(triple >> 6) & 63] : '=';
        *out++ = '=';
    }
    return out;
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
    QHttpResponse *const response = resp;
    const QByteArray callback = it->callback;
    callbackMap.erase(it);
    if (!response->isSocketAvailab())
        return;

    static const QByteArray fallback = fallbackAnswer();
    const QByteArray &text = json.isEmpty() ? fallback : json;
    // The answer is a C string on its way out: it ends at its first zero byte.
    const int zero = text.indexOf('\0');
    const int length = zero < 0 ? int(text.size()) : zero;

    // Encoded straight into the body, between the callback's parts: no second buffer.
    const int encodedSize = (length + 2) / 3 * 4;
    const int prefixSize = callback.isEmpty() ? 0 : int(callback.size()) + 2;
    const int suffixSize = callback.isEmpty() ? 0 : 2;
    QByteArray body(prefixSize + encodedSize + suffixSize, Qt::Uninitialized);
    char *out = body.data();
    if (!callback.isEmpty()) {
        out = std::copy(callback.cbegin(), callback.cend(), out);
        *out++ = '(';
        *out++ = '\'';
    }
    out = appendBase64(out, text.constData(), length);
    if (!callback.isEmpty()) {
        *out++ = '\'';
        *out++ = ')';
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
    kyLocalLog::server(kyLocalLog::Info, "onMainTaskResponseSlot");
}
