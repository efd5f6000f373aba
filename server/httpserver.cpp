// Lifecycle of the command server: construction, the port scan, shut-down and destruction.
#include "httpserver.h"

#include "locallog_p.h"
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

HttpServer &HttpServer::getInstance()
{
    static HttpServer instance;
    return instance;
}

HttpServer::HttpServer()
    : HttpServer(kyMonitorThreadObj::defaultSleepInterval)
{
}

HttpServer::HttpServer(int monitorSleepInterval)
    : QObject(nullptr)
    , monitorThread(this)
    , monitorThreadObj(this, nullptr, monitorSleepInterval)
{
    monitorThreadObj.moveToThread(&monitorThread);
    connect(&monitorThread, &QThread::started, &monitorThreadObj, &kyMonitorThreadObj::starteRun,
            Qt::QueuedConnection);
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
void HttpServer::stopMonitorThread()
{
    monitorThreadObj.stopMonitor();
    monitorThread.quit();
    do {
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    } while (!monitorThread.wait(5));
    // wait() can learn that the thread finished through QThread's own lock alone; the worker's last
    // store to its running flag orders all it did for checkers that cannot see that lock too.
    while (monitorThreadObj.isRunning())
        QThread::yieldCurrentThread();
}

quint16 HttpServer::listeningPort() const
{
    for (const auto &listener : httpServerList) {
        if (const quint16 port = listener->serverPort())
            return port;
    }
    return 0;
}

void HttpServer::start()
{
    kyLocalLog::server(kyLog::Info, "enter HttpServer::start()");
    mainTaskBusy.exchange(0);

    for (int offset = 0; offset < portCount; ++offset) {
        auto listener = std::make_shared<QHttpServer>(this);
        if (!listener->listen(QHostAddress::LocalHost, quint16(firstPort + offset))) {
            kyLocalLog::server(kyLog::Error, withOffset("http listen failed port seqNum:", offset));
            listener->close();
            continue;
        }
        kyLocalLog::server(kyLog::Info, withOffset("http listen sucess port seqNum:", offset));
        connect(listener.get(), &QHttpServer::newRequest, this, &HttpServer::HttpRequestSlot);
        httpServerList.push_back(std::move(listener));
        break;
    }

    if (httpServerList.empty()) {
        kyLocalLog::server(kyLog::Error, "http listen failed: process exit");
        Q_EMIT DoExitProcessSignal(-1);
    }
    kyLocalLog::server(kyLog::Info, "out HttpServer::start()");
}

void HttpServer::HandleCloseHttpServeSlot()
{
    monitorThreadObj.stopMonitor();
    kyLocalLog::server(kyLog::Info, "enter HandleCloseHttpServeSlot");
    for (const auto &listener : httpServerList)
        listener->close();
    kyLocalLog::server(kyLog::Info, "out HandleCloseHttpServeSlot");
    Q_EMIT httpServeAlreadyClosedSignal();
}
