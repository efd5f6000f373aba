// SPDX-License-Identifier: MIT
// The queue of folder watches between the command server's thread and the monitor worker.
#include "httpserver.h"

#include <QtCore/QMutexLocker>

void HttpServer::newMonitorCome(QVariantMap resMap, QByteArray path, QHttpResponse *resp)
{
    path.replace('\\', '/');
    if (!path.endsWith('/'))
        path.append('/');
    monitorReqStru req;
    req.resMap = resMap;
    req.path = path;
    req.resp = resp;
    req.ticket = ++lastTicket;
    // The waiting page now expects the worker, and this watch's answer only.
    const auto pending = callbackMap.find(resp);
    if (pending != callbackMap.end()) {
        pending->answerer = Answerer::Monitor;
        pending->ticket = req.ticket;
    }
    addNewMoitorReq(req);
}

void HttpServer::addNewMoitorReq(const monitorReqStru &req)
{
    {
        QMutexLocker lock(&monitorReqMutex);
        monitorReqList.append(req);
    }
    // After the queue's lock is released: no code holds two locks at once. A page cannot tell when its
    // watch is armed, so the worker takes it now rather than at the end of its sleep.
    monitorThreadObj.requestQueued();
}

bool HttpServer::getNextMoitorReq(monitorReqStru &req)
{
    QMutexLocker lock(&monitorReqMutex);
    if (monitorReqList.isEmpty())
        return false;
    req = monitorReqList.takeFirst();
    return true;
}

void HttpServer::monitorEndSlot(QByteArray path, QHttpResponse *resp)
{
    // path carries the worker's serialised answer.
    if (isAwaiting(resp, Answerer::Monitor))
        DoHttpResponse(path, resp);
}

void HttpServer::deliverMonitorAnswer(QByteArray answer, QHttpResponse *resp, quint64 ticket)
{
    // A watch whose page vanished may share its response's address with a newer page's watch.
    if (isAwaiting(resp, Answerer::Monitor, ticket))
        DoHttpResponse(answer, resp);
}
