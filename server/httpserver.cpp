// SPDX-License-Identifier: MIT
// Lifecycle of the command server: construction, the port scan, the host's settings, shut-down and
// destruction.
#include "httpserver.h"

#include "headrefusal_p.h"
#include "locallog_p.h"
#include "pageorigins_p.h"
#include "qhttpserver.h"

#include <QtCore/QCoreApplication>
#include <QtNetwork/QHostAddress>

namespace {

constexpr quint16 firstPort = 10301;
constexpr int portCount = 1000;

QByteArray withOffset(const char *text, int offset)
{
    return QByteArray(text) + QByteArray::number(offset);
}

} // namespace

// Never destroyed. As a static it would be destroyed at exit: in a Windows DLL at process detach, under
// the loader lock, after the process has already ended the monitor thread, where joining it waits for
// ever. The thread is stopped and joined instead when the application object goes, while every thread
// still runs; a host that ends its process without it leaves the thread to the operating system.
HttpServer &HttpServer::getInstance()
{
    static HttpServer *const instance = [] {
        auto *server = new HttpServer;
        qAddPostRoutine([] { getInstance().stopMonitorThread(); });
        return server;
    }();
    return *instance;
}

HttpServer::HttpServer()
    : HttpServer(kyMonitorThreadObj::defaultSleepInterval)
{ }

HttpServer::HttpServer(int monitorSleepInterval)
    : QObject(nullptr)
    , monitorThread(this)
    , monitorThreadObj(this, nullptr, monitorSleepInterval)
{
    monitorThreadObj.moveToThread(&monitorThread);
    // Direct: they run in the worker's thread, once its event dispatcher exists and once it is done.
    const auto handOver = [this] { std::lock_guard<std::mutex> lock(monitorThreadHandOver); };
    connect(&monitorThread, &QThread::started, this, handOver, Qt::DirectConnection);
    connect(&monitorThread, &QThread::finished, this, handOver, Qt::DirectConnection);
    connect(&monitorThread, &QThread::started, &monitorThreadObj, &kyMonitorThreadObj::starteRun, Qt::QueuedConnection);
    connect(&monitorThreadObj, &kyMonitorThreadObj::monitorEndSignal, this, &HttpServer::deliverMonitorAnswer,
            Qt::BlockingQueuedConnection);
    monitorThread.start(QThread::InheritPriority);
}

HttpServer::~HttpServer()
{
    stopMonitorThread();
}

// The worker may be blocked right now in a blocking queued emission towards this very thread, which is
// the one waiting here. Qt releases such an emission when its event is discarded, so every pending
// answer is discarded while we wait: the wait can never be the other half of a deadlock.
//
// QThread hands its state between the two threads under a lock of its own that race checkers cannot see
// into (Debian's Qt is not instrumented): quit() wakes the event dispatcher that the worker created and
// later closes, and ~QThread frees what the worker allocated, even when it never ran its loop. The worker
// takes monitorThreadHandOver once started and once finished, and we take it around quit() and after
// wait(): both hand-overs are then ordered where a checker can see them.
void HttpServer::stopMonitorThread()
{
    monitorThreadObj.stopMonitor();
    {
        std::lock_guard<std::mutex> lock(monitorThreadHandOver);
        monitorThread.quit();
    }
    do {
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    } while (!monitorThread.wait(5));
    std::lock_guard<std::mutex> lock(monitorThreadHandOver);
}

quint16 HttpServer::listeningPort() const
{
    for (const auto &listener : httpServerList) {
        if (const quint16 port = listener->serverPort())
            return port;
    }
    return 0;
}

void HttpServer::setAllowedOrigins(const QStringList &origins)
{
    allowedOriginList = origins;
    allowedOriginKeys.clear();
    for (const QString &origin : origins) {
        const QString k = kyPageOrigins::key(origin);
        if (!k.isEmpty() && !allowedOriginKeys.contains(k))
            allowedOriginKeys.append(k);
    }
}

QStringList HttpServer::allowedOrigins() const
{
    return allowedOriginList;
}

void HttpServer::setPeerUserCheck(bool enabled)
{
    peerUserChecked = enabled;
    // Connections accepted while it was off are asked at their next request.
    for (const auto &listener : httpServerList)
        listener->setLooksUpPeerUsers(enabled);
}

bool HttpServer::peerUserCheck() const
{
    return peerUserChecked;
}

void HttpServer::start()
{
    kyLocalLog::server(kyLocalLog::Info, "enter HttpServer::start()");
    mainTaskBusy.exchange(0);

    for (int offset = 0; offset < portCount; ++offset) {
        auto listener = std::make_shared<QHttpServer>(this);
        if (!listener->listen(QHostAddress::LocalHost, quint16(firstPort + offset))) {
            kyLocalLog::server(kyLocalLog::Error, withOffset("http listen failed port seqNum:", offset));
            listener->close();
            continue;
        }
        kyLocalLog::server(kyLocalLog::Info, withOffset("http listen sucess port seqNum:", offset));
        connect(listener.get(), &QHttpServer::newRequest, this, &HttpServer::HttpRequestSlot);
        // A refused page's upload holds nothing.
        listener->setBodyWanted(kyHeadRefusal::bodyWanted(peerUserChecked, allowedOriginList, allowedOriginKeys));
        listener->setLooksUpPeerUsers(peerUserChecked);
        httpServerList.push_back(std::move(listener));
        break;
    }

    if (httpServerList.empty()) {
        kyLocalLog::server(kyLocalLog::Error, "http listen failed: process exit");
        Q_EMIT DoExitProcessSignal(-1);
    }
    kyLocalLog::server(kyLocalLog::Info, "out HttpServer::start()");
}

void HttpServer::HandleCloseHttpServeSlot()
{
    monitorThreadObj.stopMonitor();
    kyLocalLog::server(kyLocalLog::Info, "enter HandleCloseHttpServeSlot");
    for (const auto &listener : httpServerList)
        listener->close();
    kyLocalLog::server(kyLocalLog::Info, "out HandleCloseHttpServeSlot");
    Q_EMIT httpServeAlreadyClosedSignal();
}
