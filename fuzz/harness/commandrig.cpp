// SPDX-License-Identifier: MIT
#include "commandrig.h"

#include "fuzzruntime.h"
#include "httpserverfactory.h"
#include "qhttpconnection_p.h"
#include "qhttpserver.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtNetwork/QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kyFuzz {

// Answers like a host would: {"code":0,"error":"ok","task_id":T}, either inside the emission or
// queued, or held until the page is gone.
class FuzzHost
{
public:
    explicit FuzzHost(HttpServer &server)
        : server(server)
    {
        QObject::connect(&server, &HttpServer::MainTaskRequseSignal, &context,
                         [this](const QVariantMap &vars, const QByteArray &, QHttpResponse *resp) {
                             ++commands;
                             if (holdNext)
                                 held.append({vars, resp});
                             else
                                 answer(vars, resp, commands % 2 ? Qt::DirectConnection : Qt::QueuedConnection);
                         });
    }

    void answerHeld()
    {
        // The responses are gone by now: the pointers are keys only, as for a host.
        for (const auto &h : held)
            answer(h.first, h.second, Qt::DirectConnection);
        held.clear();
    }

    bool holdNext = false;
    int commands = 0;

private:
    void answer(const QVariantMap &vars, QHttpResponse *resp, Qt::ConnectionType type)
    {
        QVariantMap reply;
        reply.insert(QStringLiteral("task_id"), vars.value(QStringLiteral("task_id")));
        reply.insert(QStringLiteral("code"), 0);
        reply.insert(QStringLiteral("error"), QStringLiteral("ok"));
        const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(reply)).toJson(QJsonDocument::Compact);
        QMetaObject::invokeMethod(&server, "MainTaskResponseSlot", type, Q_ARG(QByteArray, text),
                                  Q_ARG(QHttpResponse *, resp));
    }

    HttpServer &server;
    QObject context;
    QList<QPair<QVariantMap, QHttpResponse *>> held;
};

CommandRig::CommandRig()
{
    build();
}

CommandRig::~CommandRig()
{
    tearDown();
}

void CommandRig::build()
{
    server = HttpServerFactory::create(1);
    server->setAllowedOrigins(allowedOrigins);
    host = std::make_unique<FuzzHost>(*server);
    listener = std::make_unique<QHttpServer>();
    if (!listener->listen(QHostAddress::LocalHost, 0))
        fail("loopback listener failed");
    port = listener->serverPort();
    HttpServerFactory::askBodiesAsServer(*server, *listener);
    // The path a request takes after start(): listener, then the command server's intake.
    QObject::connect(listener.get(), SIGNAL(newRequest(QHttpRequest *, QHttpResponse *)), server.get(),
                     SLOT(HttpRequestSlot(QHttpRequest *, QHttpResponse *)));
    QObject::connect(listener.get(), &QHttpServer::newRequest, server.get(), [this] { ++requestsSeen; });
    QObject::connect(server.get(), &HttpServer::DoExitProcessSignal, server.get(), [this] { exitAsked = true; });
    exitAsked = false;
}

void CommandRig::tearDown()
{
    commandsOfEarlierHosts += host->commands;
    listener.reset();
    settle();
    server.reset();
    host.reset();
    settle();
}

int CommandRig::connectClient()
{
    for (int attempt = 0;; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail("client socket failed");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Loopback completes the handshake in the kernel; the listener accepts on the next turn.
        if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        // libFuzzer's own timers may interrupt the call: simply try again.
        if (error == EINTR && attempt < 100)
            continue;
        // Every exchange leaves a connection in TIME_WAIT on the server's side, which closes first; at
        // thousands of inputs a second the client's ports to one server port run out. A new listener
        // port gives a fresh set; the machine, not the library, said no.
        if (error != EADDRNOTAVAIL || attempt > 100)
            fail("client connect failed", QByteArray(std::strerror(error)));
        tearDown();
        build();
    }
}

void CommandRig::setAllowedOrigins(const QStringList &origins)
{
    allowedOrigins = origins;
    server->setAllowedOrigins(origins);
}

int CommandRig::hostCommands() const
{
    return commandsOfEarlierHosts + host->commands;
}

QByteArray CommandRig::exchange(const QByteArray &request, bool hostHolds)
{
    host->holdNext = hostHolds;
    requestsSeen = 0;
    const int commandsBefore = host->commands;
    const int fd = connectClient();
    qsizetype sent = 0;
    QByteArray received;
    bool closed = false;
    auto readClient = [&] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buf, int(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                closed = true;
            return;
        }
    };
    auto held = [&] { return requestsSeen > 0 && HttpServerFactory::pendingAnswers(*server) > 0; };

    int quietTurns = 0;
    const bool settledInTime = pumpUntil([&] {
        while (sent < request.size()) {
            const ssize_t n = ::send(fd, request.constData() + sent, std::size_t(request.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;
            sent += n;
        }
        readClient();
        if (closed || held())
            return true;
        // A request the parser rejects is left unanswered on purpose: the page gives up, not the server.
        return sent == request.size() && requestsSeen == 0 && ++quietTurns > 50;
    });
    if (!settledInTime)
        fail("request neither answered nor held", request.left(512));

    // A watch may be answered by the worker within a few of its intervals: give it the chance.
    if (!closed && held() && host->commands == commandsBefore) {
        QElapsedTimer clock;
        clock.start();
        pumpUntil([&] {
            readClient();
            return closed || clock.elapsed() > 20;
        });
    }

    // The page vanishes; a held answer comes after it.
    ::close(fd);
    if (!closed)
        received.clear();
    checkNothingLeft("after the page vanished");
    host->answerHeld();
    checkNothingLeft("after the host answered late");

    if (exitAsked) {
        // force_close_pub closed the server for good, as in the host; the next input gets a fresh one.
        tearDown();
        build();
    }
    return received;
}

void CommandRig::checkNothingLeft(const char *when)
{
    const bool clean = pumpUntil([this] {
        return HttpServerFactory::pendingAnswers(*server) == 0
            && listener->findChildren<QHttpConnection *>().isEmpty()
            && listener->findChildren<QTcpSocket *>().isEmpty();
    });
    if (!clean)
        fail("server kept state of a page that is gone", when);
}

namespace {

bool isBase64(const QByteArray &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.toBase64() == text;
}

} // namespace

bool isPlainRefusal(const QByteArray &text)
{
    return text == "no support req from law-breaker" || text == "no support HTTP METHOD"
        || text == "no support page origin";
}

QByteArray checkedAnswerText(const QByteArray &raw, bool callbackAllowed)
{
    const int headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0)
        fail("answer without a complete head", raw.left(512));
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    if (lines.value(0).trimmed() != "HTTP/1.1 200 OK")
        fail("answer status is not 200 OK", raw.left(512));
    bool textPlain = false, closes = false, dated = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type")
            textPlain = value == "text/plain";
        else if (name == "connection")
            closes = value == "close";
        else if (name == "date")
            dated = !value.isEmpty();
        else if (name == "content-length")
            fail("answer carries a length", raw.left(512));
    }
    if (!textPlain || !closes || !dated)
        fail("answer head lacks type, close or date", raw.left(512));

    QByteArray body = raw.mid(headEnd + 4);
    if (callbackAllowed && body.endsWith("')")) {
        const int open = body.lastIndexOf("('");
        if (open > 0)
            body = body.mid(open + 2, body.size() - open - 4);
    }
    if (!isBase64(body))
        fail("answer body is not base64", raw.left(512));
    const QByteArray text = QByteArray::fromBase64(body);
    if (isPlainRefusal(text))
        return text;
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject() || document.toJson(QJsonDocument::Compact) != text)
        fail("answer text is not compact JSON with ordered keys", text);
    return text;
}

} // namespace kyFuzz
