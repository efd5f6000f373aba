// SPDX-License-Identifier: MIT
// Raw bytes into one QHttpConnection over a local socket pair: delivered in the pieces the input
// chooses, answered at once or later or never, and ended the way the input chooses. Whatever happens,
// the connection, its socket and every request and response it made must be gone afterwards.
//
// Input: byte 0 = piece count (low 4 bits) and ending (high 4 bits); byte 1 = which requests are held
// (bit k for request k mod 8); byte 2 = which are answered with a length, keeping the connection open
// (bit k for request k mod 7), and bit 7 = held requests are never answered; then one byte per piece
// giving its length minus one; the rest is what the peer sends.
#include "fuzzruntime.h"
#include "qhttpconnection_p.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtNetwork/QTcpSocket>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

enum class Ending { PeerCloses, PeerHalfCloses, SocketDeleted, SocketAborted, ConnectionDeleted, PeerStaysOpen };
constexpr int endingCount = 6;

struct Plan
{
    Ending ending = Ending::PeerCloses;
    bool peerReads = false;
    quint8 holdMask = 0;
    quint8 keepAliveMask = 0;
    bool heldNeverAnswered = false;
    QList<int> pieces;
    QByteArray payload;
};

Plan readPlan(const std::uint8_t *data, std::size_t size)
{
    Plan plan;
    std::size_t at = 0;
    auto next = [&]() -> int { return at < size ? data[at++] : 0; };
    const int b0 = next();
    plan.ending = Ending(((b0 >> 4) & 7) % endingCount);
    plan.peerReads = (b0 & 0x80) != 0;
    plan.holdMask = quint8(next());
    const int b2 = next();
    plan.keepAliveMask = quint8(b2 & 0x7f);
    plan.heldNeverAnswered = (b2 & 0x80) != 0;
    for (int i = 0, n = b0 & 15; i < n && at < size; ++i)
        plan.pieces.append(next() + 1);
    if (at < size)
        plan.payload = QByteArray(reinterpret_cast<const char *>(data + at), int(size - at));
    return plan;
}

// Plays the part of whoever consumes the connection's requests.
class Responder
{
public:
    explicit Responder(const Plan &plan)
        : plan(plan)
    {
    }

    void onRequest(QHttpRequest *req, QHttpResponse *resp)
    {
        // Read everything a consumer may read, so that a request in a bad state shows up here.
        (void)req->methodName();
        (void)req->url().query();
        (void)req->header(QStringLiteral("content-length"));
        (void)req->headers().size();
        (void)req->body().size();
        (void)req->remoteAddress();
        const int k = count++;
        handed.append(resp);
        if (plan.holdMask & (1u << (k % 8))) {
            held.append({resp, k});
            return;
        }
        answer(resp, k);
    }

    void answerHeld()
    {
        if (plan.heldNeverAnswered)
            return;
        for (const auto &h : held) {
            if (h.first)
                answer(h.first, h.second);
        }
        held.clear();
    }

    bool allResponsesGone() const
    {
        for (const auto &r : handed) {
            if (r)
                return false;
        }
        return true;
    }

private:
    void answer(QHttpResponse *resp, int k)
    {
        if (plan.keepAliveMask & (1u << (k % 7)))
            resp->setHeader(QStringLiteral("Content-Length"), QStringLiteral("2"));
        resp->writeHead(200);
        resp->end(QByteArrayLiteral("ok"));
    }

    const Plan &plan;
    int count = 0;
    QList<QPointer<QHttpResponse>> handed;
    QList<QPair<QPointer<QHttpResponse>, int>> held;
};

class Session
{
public:
    explicit Session(const Plan &plan)
        : plan(plan)
        , responder(plan)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            kyFuzz::fail("socketpair failed");
        peer = fds[1];
        auto *s = new QTcpSocket;
        if (!s->setSocketDescriptor(fds[0]))
            kyFuzz::fail("socket descriptor refused");
        socket = s;
        connection = new QHttpConnection(s, &arena);
        QObject::connect(connection.data(), &QHttpConnection::newRequest, &arena,
                         [this](QHttpRequest *req, QHttpResponse *resp) { responder.onRequest(req, resp); });
    }

    ~Session()
    {
        closePeer();
    }

    void run()
    {
        int at = 0;
        for (int piece : plan.pieces) {
            if (at >= plan.payload.size())
                break;
            deliver(plan.payload.mid(at, piece));
            at += piece;
        }
        if (at < plan.payload.size())
            deliver(plan.payload.mid(at));
        end();
        dispose();
    }

private:
    bool serverOpen() const
    {
        return connection && socket && socket->state() == QAbstractSocket::ConnectedState;
    }

    void deliver(const QByteArray &bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size() && serverOpen()) {
            const ssize_t n = ::send(peer, bytes.constData() + sent, std::size_t(bytes.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (n > 0)
                sent += n;
            letServerRead();
        }
    }

    // One piece is one read on the server side: it takes all before the next piece is sent.
    void letServerRead()
    {
        for (int turn = 0; turn < 64 && serverOpen(); ++turn) {
            kyFuzz::settle(1);
            if (plan.peerReads)
                drainPeer();
            if (!serverOpen())
                break;
            int unread = 0;
            if (::ioctl(int(socket->socketDescriptor()), FIONREAD, &unread) != 0 || unread == 0) {
                if (socket->bytesAvailable() == 0)
                    break;
            }
        }
    }

    void drainPeer()
    {
        char sink[4096];
        while (peer >= 0 && ::recv(peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }

    void closePeer()
    {
        if (peer >= 0)
            ::close(peer);
        peer = -1;
    }

    void end()
    {
        switch (plan.ending) {
        case Ending::PeerCloses:
            closePeer();
            kyFuzz::settle();
            break;
        case Ending::PeerHalfCloses:
            ::shutdown(peer, SHUT_WR);
            kyFuzz::settle();
            break;
        case Ending::SocketDeleted:
            delete socket.data();
            break;
        case Ending::SocketAborted:
            if (socket)
                socket->abort();
            break;
        case Ending::ConnectionDeleted:
            // As when the listener that made it goes away.
            delete connection.data();
            break;
        case Ending::PeerStaysOpen:
            break;
        }
        responder.answerHeld();
        kyFuzz::settle();
        closePeer();
    }

    void dispose()
    {
        if (!kyFuzz::pumpUntil([this] { return arena.children().isEmpty(); }))
            kyFuzz::fail("connection still alive after its peer closed");
        if (!kyFuzz::pumpUntil([this] { return responder.allResponsesGone(); }))
            kyFuzz::fail("response still alive after its connection went");
        if (socket)
            kyFuzz::fail("socket still alive after its connection went");
    }

    const Plan &plan;
    Responder responder;
    QObject arena;
    int peer = -1;
    QPointer<QTcpSocket> socket;
    QPointer<QHttpConnection> connection;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Plan plan = readPlan(data, size);
    Session session(plan);
    session.run();
    return 0;
}
