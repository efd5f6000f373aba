// SPDX-License-Identifier: MIT
// Where every complete request arrives: the callback; the peer, its user, Host, page origin and method
// tests; the command text.
#include "httpserver.h"

#include "base64codec_p.h"
#include "locallog_p.h"
#include "pageorigins_p.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "queryitems_p.h"

#include <QtCore/QUrlQuery>

namespace {

// Query items are the page's text; the command server works on their UTF-8 bytes.
QByteArray queryItemBytes(const QUrlQuery &query, const QString &name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded).toUtf8();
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
                       remoteAddress == loopback ? loopbackLine
                                                 : QByteArray("req RemoteAddress is:" + remoteAddress.toUtf8()));

    // Only the literal IPv4 loopback: ::1 and ::ffff:127.0.0.1 are refused like any other peer.
    if (remoteAddress != loopback) {
        kyLocalLog::server(kyLocalLog::Info, "no support req from:" + remoteAddress.toUtf8());
        DoHttpResponse(QByteArrayLiteral("no support req from law-breaker"), resp);
        return;
    }

    // Every local user's programs connect from 127.0.0.1: the peer's socket must be our own user's too.
    if (peerUserChecked) {
        const kyPeerUser::Verdict peer = req->peerUser();
        if (peer.owner != kyPeerUser::Owner::Host) {
            kyLocalLog::server(kyLocalLog::Error,
                               "no support req from:" + loopback.toUtf8() + ':' + QByteArray::number(req->remotePort())
                                   + ", " + peer.why);
            DoHttpResponse(QByteArrayLiteral("no support req from law-breaker"), resp);
            return;
        }
    }

    // Against DNS rebinding, with or without a list: a page whose name was made to resolve to us still
    // names it in Host. HTTP/1.0 clients and some local tools send none; every one present must name us.
    QByteArray foreignHost;
    if (!req->everyHeaderValue("host", kyPageOrigins::namesLoopback, &foreignHost)) {
        kyLocalLog::server(kyLocalLog::Error,
                           kyPageOrigins::hostRefusal(allowedOriginKeys, foreignHost, req->headers()));
        DoHttpResponse(QByteArrayLiteral("no support page origin"), resp);
        return;
    }

    // Nothing more to look at until the host sets a list.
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
        command = kyBase64::decode(items.params);
        // A GET's command is a C string: it ends at its first zero byte.
        command.truncate(command.indexOf('\0') < 0 ? command.size() : command.indexOf('\0'));
        break;
    case QHttpRequest::HTTP_POST:
        command = kyBase64::decode(body);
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
