// SPDX-License-Identifier: MIT
// Where every complete request arrives: the callback, the peer, page origin and method tests, the command text.
#include "httpserver.h"

#include "locallog_p.h"
#include "pageorigins_p.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "queryitems_p.h"

#include <QtCore/QUrlQuery>

#include <array>

namespace {

// Query items are the page's text; the command server works on their UTF-8 bytes.
QByteArray queryItemBytes(const QUrlQuery &query, const QString &name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded).toUtf8();
}

// What a page sends is nearly always padded standard base64, which this decodes in one pass; anything
// else (spaces, the URL alphabet, bad padding) goes to Qt's lenient decoder, whose result it keeps.
QByteArray decodeBase64(const QByteArray &text)
{
    static const auto values = [] {
        std::array<signed char, 256> table;
        table.fill(-1);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return table;
    }();
    const int size = int(text.size());
    if (size == 0 || size % 4 != 0)
        return QByteArray::fromBase64(text);
    const auto *in = reinterpret_cast<const unsigned char *>(text.constData());
    const int padding = in[size - 1] != '=' ? 0 : in[size - 2] != '=' ? 1 : 2;
    QByteArray out(size / 4 * 3 - padding, Qt::Uninitialized);
    auto *to = reinterpret_cast<unsigned char *>(out.data());
    for (int i = 0; i < size; i += 4) {
        const bool last = i + 4 == size;
        const int a = values[in[i]];
        const int b = values[in[i + 1]];
        const int c = last && padding == 2 ? 0 : values[in[i + 2]];
        const int d = last && padding >= 1 ? 0 : values[in[i + 3]];
        if ((a | b | c | d) < 0)
            return QByteArray::fromBase64(text);
        const unsigned quad = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
        *to++ = static_cast<unsigned char>(quad >> 16);
        if (!last || padding < 2)
            *to++ = static_cast<unsigned char>(quad >> 8);
        if (!last || padding < 1)
            *to++ = static_cast<unsigned char>(quad);
    }
    return out;
}

} // namespace

void HttpServer::HttpRequestSlot(QHttpRequest *req, QHttpResponse *resp)
{
    handleRequest(req, resp);
    // Answered at once, the request left no entry; one that waits for the host or the worker loses
    // its entry when its response goes.
    if (callbackMap.contains(resp))
        connect(resp, &QObject::destroyed, this, [this, resp] { callbackMap.remove(resp); });
}

void HttpServer::handleRequest(QHttpRequest *req, QHttpResponse *resp)
{
    const QByteArray body = req->body();
    kyQueryItems::PageItems items;
    if (!kyQueryItems::readPageItems(req->rawQuery(), items)) {
        const QUrlQuery query(req->url());
        items.params = queryItemBytes(query, QStringLiteral("params"));
        items.callback = queryItemBytes(query, QStringLiteral("callback"));
    }

    // Filed before any test, so that refusals are wrapped in the page's callback too.
    PendingAnswer &pending = callbackMap[resp];
    pending.callback = items.callback;
    pending.answerer = Answerer::Library;

    static const QString loopback = QStringLiteral("127.0.0.1");
    static const QByteArray loopbackLine = "req RemoteAddress is:" + loopback.toUtf8();
    const QString remoteAddress = req->remoteAddress();
    kyLocalLog::server(kyLocalLog::Info,
                       remoteAddress == loopback ? loopbackLine : QByteArray("req RemoteAddress is:" + remoteAddress.toUtf8()));

    // Only the literal IPv4 loopback: ::1 and ::ffff:127.0.0.1 are refused like any other peer.
    if (remoteAddress != loopback) {
        kyLocalLog::server(kyLocalLog::Info, "no support req from:" + remoteAddress.toUtf8());
        DoHttpResponse(QByteArrayLiteral("no support req from law-breaker"), resp);
        return;
    }

    // Nothing to look at, and nothing changes, until the host sets a list.
    if (!allowedOriginList.isEmpty()) {
        const QByteArray refusal = kyPageOrigins::refusal(allowedOriginKeys, req->headers());
        if (!refusal.isEmpty()) {
            kyLocalLog::server(kyLocalLog::Error, refusal);
            DoHttpResponse(QByteArrayLiteral("no support page origin"), resp);
            return;
        }
    }

    QByteArray command;
    switch (req->method()) {
    case QHttpRequest::HTTP_GET:
        command = decodeBase64(items.params);
        // A GET's command is a C string: it ends at its first zero byte.
        command.truncate(command.indexOf('\0') < 0 ? command.size() : command.indexOf('\0'));
        break;
    case QHttpRequest::HTTP_POST:
        command = decodeBase64(body);
        break;
    default:
        DoHttpResponse(QByteArrayLiteral("no support HTTP METHOD"), resp);
        return;
    }

    if (command.isEmpty())
        DoHttpResponse(QByteArray(), resp);
    else
        DoTaskExecute(command, resp);
}
