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

/*!
    \file httpserver.h
    The command server, the host's one way into the library; includes every other header a host needs.
*/

/*!
    \class HttpServer
    The local command server: the host's one way in.

    There is one instance, reached through getInstance(). It listens on 127.0.0.1, on the first free port
    of 10301 to 11300, for commands from a web page on the same machine; it answers a few itself, answers
    folder watches from a worker thread of its own, and hands every other command to the host through
    MainTaskRequseSignal().

    \section threads Threads
    The thread that first calls getInstance() becomes the server thread. It must run a Qt event loop:
    the HTTP layer and every slot of this object run in it, and every member documented here is called
    in it unless its brief says otherwise. The folder watch runs in a thread of its own, started by the
    first getInstance().

    \section lifetime Lifetime
    The instance is created with new by the first getInstance() and never deleted. Its folder-watch
    thread is stopped and joined by a Qt post routine when the application object is destroyed; a host
    that ends its process without destroying it leaves the thread to the operating system.

    \section answering Answering a forwarded command
    The host answers every MainTaskRequseSignal() exactly once through the private slot
    <tt>MainTaskResponseSlot(QByteArray byteJsonResponse, QHttpResponse *resp)</tt>, which must run in
    the server thread: through a signal-slot connection made there, or queued from any thread with
    \code
    QMetaObject::invokeMethod(&HttpServer::getInstance(), "MainTaskResponseSlot", Qt::QueuedConnection,
                              Q_ARG(QByteArray, answer), Q_ARG(QHttpResponse *, resp));
    \endcode
    byteJsonResponse is the answer as UTF-8 JSON text; the library sends its base64 to the page, wrapped
    in the page's callback if it named one, and sends an answer with "code" -6 for an empty one. The
    slot releases the busy gate whether or not the page is still there: an answer for a page that has
    gone is dropped without a word. Until it is called, every further command for the host is answered
    as busy ("code" -1).

    \section ownership Ownership
    The instance owns its listeners, their connections and the folder-watch worker; the host owns none
    of them and must not delete the instance. A QHttpResponse* it hands out is a key, never a handle (see
    QHttpResponse).
*/
class KYLOCALSERVE_EXPORT HttpServer : public QObject
{
    Q_OBJECT

public:
    /*!
        The one instance, created in the calling thread by the first call.

        That thread becomes the server thread. The first call must not race with another first call;
        later calls from any thread return the same instance. Creating it starts the folder-watch
        thread, but opens no port: call start() for that.
    */
    static HttpServer &getInstance();

    /*!
        Stops and joins the folder-watch thread; the listeners and their connections go with the instance.

        Never runs for the instance of getInstance(), which a host must not delete: the instance is
        created with new by the first getInstance() and never deleted (see \ref lifetime).
    */
    ~HttpServer() override;

    /*!
        Not for hosts: the folder-watch worker takes the next queued watch.

        Called from the worker's thread, under the queue's lock. Returns false and leaves req unchanged
        when nothing is queued. A host that calls it takes a page's watch away from the worker, and that
        page then waits for an answer that never comes.
    */
    bool getNextMoitorReq(monitorReqStru &req);

    /*!
        The port the endpoint listens on; 0 when nothing listens.

        The port is announced nowhere else. Call it in the server thread, after start().
    */
    quint16 listeningPort() const;

    /*!
        Sets the pages that may command the host, by origin; an empty list serves every page.

        Each origin is written as a browser writes it in its Origin header: "https://app.example.com",
        or "null" for sandboxed frames and file pages. Empty, the default: every page the local browser
        runs. With a list, a request is served only when its Host header, if any, names 127.0.0.1 or
        localhost, and its Origin (or, without one, its Referer's origin) is on the list, or it carries
        none of Origin, Referer and Sec-Fetch-Site (a local program, no browser page). Scheme and host
        compare without regard to case, a scheme's default port as if absent; an entry that names no
        origin matches nothing. A refused request gets the plain-text answer "no support page origin",
        and nothing of it reaches the host or the folder watch.

        Call it in the server thread, before or after start(); it takes effect with the next request.
    */
    void setAllowedOrigins(const QStringList &origins);

    /*!
        The list of page origins exactly as setAllowedOrigins() last set it; empty by default.

        Call it in the server thread.
    */
    QStringList allowedOrigins() const;

    /*!
        Sets whether a request must come from a program of the host's own OS user; on by default.

        On, a request from 127.0.0.1 is served only when the system names the user the host process runs
        as for the peer's socket: on Linux the owner of the peer's TCP socket (sock_diag, asked once per
        connection, when it is accepted); on Windows the user SID of the process that owns the peer's end
        of the connection (asked at its first request).
        A program of another user, root and SYSTEM included, gets the plain-text answer "no support req
        from law-breaker", as a peer other than 127.0.0.1 does, and so does one whose user the system
        cannot tell (a peer that closed its socket before it was asked, every peer on a system other than
        these two); the log line says which.

        Off, any local program may command the host, as with the address alone. Turn it off only for a
        host that serves other users on purpose, such as a service that serves the browser of every
        signed-in user.

        Call it in the server thread, before or after start(); it takes effect with the next request.
    */
    void setPeerUserCheck(bool enabled);

    /*!
        Whether requests must come from the host's own user, as setPeerUserCheck() last set it; true by
        default.

        Call it in the server thread.
    */
    bool peerUserCheck() const;

Q_SIGNALS:
    /*!
        Hands a page's command to the host, emitted in the server thread.

        \param varsResMap the answer begun: it holds only the command's "task_id". The host adds "code",
               "error" and its own members.
        \param byteJsonReq_in the page's command as UTF-8 JSON text, as the page sent it:
               {"function":NAME,"task_id":ANY,"data":{...}}. The library has checked that it is a JSON
               object; the host reads "function" (in any letter case) and "data" itself.
        \param resp the key of the waiting page: hand it back unchanged with the answer. It is not a
               handle: do not call it, and keep it beyond this emission only as a key (see QHttpResponse).

        The receiver must answer exactly once, now or later, through MainTaskResponseSlot (see
        \ref answering). Only one command waits for the host at a time: until the answer, further
        commands get the busy answer and this signal is not emitted.
    */
    void MainTaskRequseSignal(QVariantMap varsResMap, const QByteArray &byteJsonReq_in, QHttpResponse *resp);

    /*!
        Asks the host to end the process, emitted in the server thread.

        \param exit_code -1 when start() found no free port in the range; 0 after the page command
               "force_close_pub", which closed the listeners first and is never answered.

        The receiver ends the process when it sees fit. Connect it queued if it calls
        QCoreApplication::exit(): start() may emit it before the event loop runs, when exit() is lost.
    */
    void DoExitProcessSignal(int exit_code);

    /*!
        Tells the host that the listeners are closed, emitted by HandleCloseHttpServeSlot().

        Emitted in the server thread, at the end of every HandleCloseHttpServeSlot(), whether anything
        listened or not. Nothing is asked of the receiver.
    */
    void httpServeAlreadyClosedSignal();

public Q_SLOTS:
    /*!
        Opens the endpoint: listens on 127.0.0.1, on the first free port of 10301 to 11300.

        Call it in the server thread, once the host has connected the signals. It also releases the busy
        gate, so that a command still waiting for the host no longer holds up the next one. When no port
        of the range is free it emits DoExitProcessSignal(-1); the instance stays usable, with nothing
        listening. Called again, it opens one more listener.
    */
    void start();

    /*!
        Stops the folder watch, closes every listener and emits httpServeAlreadyClosedSignal().

        For the host's shut-down; the page command "force_close_pub" calls it too. Call it in the server
        thread. Connections already open stay usable, so a pending answer can still be delivered; no new
        one is accepted. Nothing reopens a closed listener or restarts the folder watch.
    */
    void HandleCloseHttpServeSlot();

    /*!
        Not for hosts: delivers a finished folder-watch answer to its page.

        \param path the worker's answer as JSON text.
        \param resp the key of the page that waits for it.

        Runs in the server thread. An answer is delivered only to a page that still waits for a folder
        watch; anything else is dropped.
    */
    void monitorEndSlot(QByteArray path, QHttpResponse *resp);

private Q_SLOTS:
    void HttpRequestSlot(QHttpRequest *req, QHttpResponse *resp);
    void MainTaskResponseSlot(QByteArray byteJsonResponse, QHttpResponse *resp);

private:
    HttpServer();
    // The library's own tests make servers of their own, with a short monitor interval, through this
    // friend (tests/support). It is no interface for hosts: a second server beside the instance would
    // contend for the same ports and watches. Hosts only ever get the one instance.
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
    bool peerUserChecked = true;
};
