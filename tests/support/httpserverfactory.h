// SPDX-License-Identifier: MIT
#pragma once
// Test access to the command server: servers of their own, with a short monitor interval, and the
// private operations the tests drive directly.
#include "headrefusal_p.h"
#include "httpserver.h"
#include "qhttpserver.h"

#include "otherusers.h"

#include <QtCore/QMutexLocker>

#include <memory>

struct HttpServerFactory
{
    static std::unique_ptr<HttpServer> create(int monitorSleepInterval = kyMonitorThreadObj::defaultSleepInterval)
    {
        std::unique_ptr<HttpServer> server(new HttpServer(monitorSleepInterval));
        server->setPeerUserCheck(!testServesOtherUsers());
        return server;
    }

    static void dispatch(HttpServer &server, const QByteArray &json, QHttpResponse *resp)
    {
        server.DoTaskExecute(json, resp);
    }

    // Queues several watches under one hold of the lock, so that the worker finds them all in one pass.
    static void queueAtOnce(HttpServer &server, const QList<monitorReqStru> &requests)
    {
        {
            QMutexLocker lock(&server.monitorReqMutex);
            server.monitorReqList.append(requests);
        }
        server.monitorThreadObj.requestQueued();
    }

    static void newMonitorCome(HttpServer &server, const QVariantMap &resMap, const QByteArray &path,
                               QHttpResponse *resp)
    {
        server.newMonitorCome(resMap, path, resp);
    }

    static int queuedCount(HttpServer &server)
    {
        QMutexLocker lock(&server.monitorReqMutex);
        return int(server.monitorReqList.size());
    }

    // A listener of the test's own asks of bodies what the server's listeners ask.
    static void askBodiesAsServer(const HttpServer &server, QHttpServer &listener)
    {
        listener.setBodyWanted(
            kyHeadRefusal::bodyWanted(server.peerUserChecked, server.allowedOriginList, server.allowedOriginKeys));
    }

    static int busy(const HttpServer &server) { return server.mainTaskBusy.load(); }
    static int pendingAnswers(const HttpServer &server) { return server.callbackMap.size(); }
    static std::size_t listenerCount(const HttpServer &server) { return server.httpServerList.size(); }
    static kyMonitorThreadObj &worker(HttpServer &server) { return server.monitorThreadObj; }
    static QThread &workerThread(HttpServer &server) { return server.monitorThread; }
};
