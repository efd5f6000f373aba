// SPDX-License-Identifier: MIT
#pragma once
#include "kylocalserve_export.h"
#include "kymonitorthreadobj.h"
#include "monitorreqstru.h"
#include "qhttpresponse.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QHttpRequest;
class QHttpServer;
// The request stays out of the installed headers; the meta-object code still needs the whole class.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
Q_MOC_INCLUDE("qhttprequest.h")
#endif

// The local command server: the host's one way in.
//
// The thread that first calls getInstance() becomes the server thread. It must run a Qt event loop; the
// HTTP layer and every slot of this object run in it, and the host answers through MainTaskResponseSlot
// in it. The folder watch runs in a thread of its own, started by the constructor.
class KYLOCALSERVE_EXPORT HttpServer : public QObject
{
    Q_OBJECT

public:
    static HttpServer &getInstance();
    ~HttpServer() override;

    // The worker takes the next queued watch request; false when there is none.
    bool getNextMoitorReq(monitorReqStru &req);

    // The port the endpoint listens on, 0 when nothing listens. The port is announced nowhere else.
    quint16 listeningPort() const;

    // The pages served, by origin as a browser writes it in Origin: "https://app.example.com", or "null"
    // for sandboxed frames and file pages. Empty, the default: every page the local browser runs. With a
    // list, a request is served only when its Host header, if any, names 127.0.0.1 or localhost, and its
    // Origin (or, without one, its Referer's origin) is on the list, or it carries none of Origin,
    // Referer and Sec-Fetch-Site (a local program, no browser page). Scheme and host compare without
    // regard to case, a scheme's default port as if absent. Call in the server thread, before or after
    // start(); allowedOrigins() gives the list back as set.
    void setAllowedOrigins(const QStringList &origins);
    QStringList allowedOrigins() const;

Q_SIGNALS:
    void MainTaskRequseSignal(QVariantMap varsResMap, const QByteArray &byteJsonReq_in, QHttpResponse *resp);
    void DoExitProcessSignal(int exit_code);
    void httpServeAlreadyClosedSignal();

public Q_SLOTS:
    void start();
    void HandleCloseHttpServeSlot();
    void monitorEndSlot(QByteArray path, QHttpResponse *resp);

private Q_SLOTS:
    void HttpRequestSlot(QHttpRequest *req, QHttpResponse *resp);
    void MainTaskResponseSlot(QByteArray byteJsonResponse, QHttpResponse *resp);

private:
    HttpServer();
    // Tests make servers of their own with a short monitor interval; hosts only ever get the one instance.
    explicit HttpServer(int monitorSleepInterval);
    friend struct HttpServerFactory;

    void handleRequest(QHttpRequest *req, QHttpResponse *resp);
    void newMonitorCome(QVariantMap resMap, QByteArray path, QHttpResponse *resp);
    // The worker's answers arrive here; not a slot, so that the host's interface stays as it is.
    void deliverMonitorAnswer(QByteArray answer, QHttpResponse *resp, quint64 ticket);
    void addNewMoitorReq(const monitorReqStru &req);
    void DoTaskExecute(const QByteArray &json, QHttpResponse *resp);
    void DoHttpResponse(QByteArray json, QHttpResponse *resp);

    // Who is expected to answer a pending request. A late answer for a response that is gone must not
    // reach another page whose response happens to reuse the same address.
    enum class Answerer { Library, Host, Monitor };
    struct PendingAnswer
    {
        QByteArray callback;
        Answerer answerer = Answerer::Library;
        // The watch this response waits for; see monitorReqStru::ticket.
        quint64 ticket = 0;
    };
    // With a ticket, only the watch that holds it; the worker's answers always name theirs.
    bool isAwaiting(QHttpResponse *resp, Answerer answerer, std::optional<quint64> ticket = std::nullopt) const;
    void stopMonitorThread();

    std::vector<std::shared_ptr<QHttpServer>> httpServerList;
    std::atomic<int> mainTaskBusy{0};
    // Keyed by the response; an entry goes when it is answered or when its response is destroyed, so
    // a key found here is a live response.
    QMap<QHttpResponse *, PendingAnswer> callbackMap;
    QThread monitorThread;
    // Orders the worker thread's start and end against quit() where race checkers see it (a std::mutex,
    // unlike QThread's own lock); see stopMonitorThread().
    std::mutex monitorThreadHandOver;
    kyMonitorThreadObj monitorThreadObj;
    QList<monitorReqStru> monitorReqList;
    QMutex monitorReqMutex;
    quint64 lastTicket = 0;
    // As the host set it, and in the form intake compares (entries that name no origin left out).
    QStringList allowedOriginList;
    QStringList allowedOriginKeys;
};
