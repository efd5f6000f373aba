// SPDX-License-Identifier: MIT
#include "robustserver.h"

#include "httpclient.h"
#include "qhttpconnection_p.h"

#include <QtCore/QJsonDocument>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

// Runs a command server inside the test process and plays the host behind it. EchoHost gets each
// forwarded command by signal and returns its task_id through the server's answer slot, when its
// mode says so. RobustServer owns both, starts listening and counts what pages leave behind. The
// free functions write commands, read answers and raise the descriptor limit.
EchoHost::EchoHost(HttpServer &server)
    : server(server)
{
    // With context as receiver, the connection ends when this EchoHost is destroyed, so the lambda
    // cannot run on a dead this.
    QObject::connect(&server, &HttpServer::MainTaskRequseSignal, &context,
                     [this](const QVariantMap &vars, const QByteArray &, QHttpResponse *resp) {
                         ++seen;
                         switch (mode) {
                         case Mode::AtOnce:
                             answer(vars, resp, Qt::DirectConnection);
                             break;
                         case Mode::NextTurn:
                             // Queued, the slot runs after the emission has returned; only the
                             // pointer is kept, so the response may be gone by then.
                             answer(vars, resp, Qt::QueuedConnection);
                             break;
                         case Mode::Hold:
                             held.append({vars, resp});
                             break;
                         }
                     });
}

void EchoHost::answerHeld()
{
    // The responses may be gone: the pointers are only keys, as they are for a real host.
    const auto pending = held;
    // Emptied before answering: a command that arrives during the loop joins the fresh list and
    // waits for the next call.
    held.clear();
    for (const auto &h : pending)
        answer(h.first, h.second, Qt::DirectConnection);
}

void EchoHost::answer(const QVariantMap &vars, QHttpResponse *resp, Qt::ConnectionType type)
{
    QJsonObject reply;
    // The JSON type survives: 1 stays a number and "0001" keeps its zeros.
    reply.insert(QStringLiteral("task_id"), QJsonValue::fromVariant(vars.value(QStringLiteral("task_id"))));
    reply.insert(QStringLiteral("code"), 0);
    reply.insert(QStringLiteral("error"), QStringLiteral("ok"));
    QMetaObject::invokeMethod(&server, "MainTaskResponseSlot", type,
                              Q_ARG(QByteArray, QJsonDocument(reply).toJson(QJsonDocument::Compact)),
                              Q_ARG(QHttpResponse *, resp));
}

RobustServer::RobustServer(int monitorInterval)
    : server(HttpServerFactory::create(monitorInterval))
    , echo(std::make_unique<EchoHost>(*server))
{
    // Other programs on the machine may hold the whole range for a while: wait for a port rather than fail.
    server->start();
    (void)QTest::qWaitFor([this] {
        // Covers the start() above; later turns pause 200 ms and try again. The result is dropped
        // because port() stays 0 on failure.
        if (server->listeningPort() != 0)
            return true;
        QTest::qWait(200);
        server->start();
        return server->listeningPort() != 0;
    }, 60000);
}

int RobustServer::connectionsLeft() const
{
    // The search is recursive and counts a connection and its socket separately, so one page can
    // add 2.
    return int(server->findChildren<QHttpConnection *>().size() + server->findChildren<QTcpSocket *>().size());
}

bool RobustServer::waitUntilClean(int timeoutMs) const
{
    return QTest::qWaitFor(
        [this] {
            // Deletions are deferred; qWaitFor's turns run them.
            return connectionsLeft() == 0 && HttpServerFactory::pendingAnswers(*server) == 0;
        },
        timeoutMs);
}

QByteArray commandText(const QString &function, const QString &taskId, const QJsonObject &data)
{
    QJsonObject command;
    command.insert(QStringLiteral("function"), function);
    command.insert(QStringLiteral("task_id"), taskId);
    if (!data.isEmpty())
        command.insert(QStringLiteral("data"), data);
    return QJsonDocument(command).toJson(QJsonDocument::Compact);
}

QJsonObject answerObject(const QByteArray &raw)
{
    const HttpAnswer answer = parseAnswer(raw);
    if (!answer.valid)
        return QJsonObject();
    // Text that is not JSON also ends as an empty object, where a missing code reads as 0 unless
    // the caller gives toInt another default.
    return QJsonDocument::fromJson(decodeBody(answer.body)).object();
}

#if defined(Q_OS_WIN)
// Windows counts no descriptors per process: sockets are handles, bounded only by memory.
bool raiseFileLimit(long)
{
    return true;
}
#else
bool raiseFileLimit(long wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < rlim_t(wanted)) {
        // With a soft limit of 256 and 1856 wanted, a hard limit of 4096 gives 1856, but one of
        // 1024 gives 1024 and the function returns false.
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t(wanted) : std::min(limit.rlim_max, rlim_t(wanted));
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back because setrlimit may have failed; the return value judges the limit really in
        // force.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= rlim_t(wanted);
}
#endif
