// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: the per-socket protocol code of the HTTP layer.

#include "headerhash.h"
#include "peeruser_p.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVarLengthArray>

#include <chrono>
#include <optional>

class QHttpServer;
class QTcpSocket;
struct http_parser;
struct http_parser_settings;

// A page in any browser can reach the endpoint; without a bound it could make the host buffer gigabytes.
inline constexpr qint64 kMaxRequestBodySize = 8 * 1024 * 1024;

// A connection that has not completed a request's head this long after it was accepted, or after its
// last answer, is closed: a silent peer would be held for good. So is one whose body brings no byte
// for as long, and one whose bytes the parser rejected, this long after the rejection whatever it
// still sends. A connection whose request waits for its answer is never closed for it.
inline constexpr std::chrono::seconds kRequestHeadTimeout{60};

// An answer whose client takes none of its bytes for this long is dropped with its connection: a
// client that never reads would hold the answer, however large, for as long as it stays. A client
// that keeps taking bytes, however slowly, is served to the end.
inline constexpr std::chrono::seconds kAnswerSendTimeout{60};

// Serves one accepted socket: parses every message on it into a request and a response.
//
// Owns its socket and everything it creates. When the socket disconnects, fails or is destroyed the
// connection schedules its own deletion; its responses then finish and dispose of themselves, and each
// request goes with its response.
class QHttpConnection : public QObject
{
    Q_OBJECT

public:
    QHttpConnection(QTcpSocket *socket, QObject *parent = nullptr);
    ~QHttpConnection() override;

    // The way out for responses: nothing reaches the socket once it is gone.
    qint64 write(const QByteArray &data);
    bool flush();
    bool isSocketAvailable() const;

    // Who owns the peer's socket: asked of the system when a connection from 127.0.0.1 is accepted
    // (where Lookup::asksAtAccept()) or on the first call, and kept for the connection's other requests.
    const kyPeerUser::Verdict &peerUser();

Q_SIGNALS:
    void newRequest(QHttpRequest *, QHttpResponse *);

private Q_SLOTS:
    void parseRequest();
    void socketDisconnected();
    void socketErrorSlot();
    void bytesTaken();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    friend struct QHttpTestAccess;
    friend class QHttpRequest;
    friend class QHttpResponse;
    void setSocketAvailable(bool available);
    // Requests and responses report to their connection directly: no signal connection per request.
    void responseFinished(QHttpResponse *response);
    void forgetResponse(QHttpResponse *response);
    void forgetRequest(QHttpRequest *request);
    // Where the header being received is: between lines, in its name, or in its value (which may stay
    // empty, as in "X-Empty:").
    enum class HeaderState { Between, InName, InValue };
    void appendHeaderPiece(HeaderState piece, const char *at, size_t length);
    void endPendingHeader();
    void markHeaderEnd() { m_currentHeaderEnds.append(int(m_currentHeaders.size())); }
    void refuse(const char *reason);
    void watchSending();
    void parseFailed();

    static int onMessageBegin(http_parser *parser);
    static int onUrl(http_parser *parser, const char *at, size_t length);
    static int onHeaderField(http_parser *parser, const char *at, size_t length);
    static int onHeaderValue(http_parser *parser, const char *at, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *at, size_t length);
    static int onMessageComplete(http_parser *parser);

    bool m_socketAvailable = true;
    // The listener that made us, which outlives us as our parent; its newRequest is emitted straight
    // after ours, without a signal connection per connection.
    QHttpServer *m_listener = nullptr;
    // A child of ours; the guard covers a socket someone else deletes.
    QPointer<QTcpSocket> m_socket;
    http_parser *m_parser = nullptr;
    // Not guards: each says when it goes (forgetRequest, forgetResponse), and a guard costs an
    // allocation per request. The request is the response's child and goes no later than it.
    QHttpRequest *m_request = nullptr;
    QHttpResponse *m_response = nullptr;
    // Every response of ours not yet deleted; each removes itself when it goes.
    QVarLengthArray<QHttpResponse *, 2> m_responses;
    // The peer as the socket had it at accept: a socket closed after an answer reports none, and a
    // request pipelined behind that answer must still be known as the local one.
    QString m_remoteAddress;
    quint16 m_remotePort = 0;
    QByteArray m_currentUrl;
    // Header lines of the current message as received: the request builds its map from them when asked.
    QByteArray m_currentHeaders;
    // The parser ends a header block at 80 KiB, so an int holds every end.
    QList<int> m_currentHeaderEnds;
    HeaderState m_headerState = HeaderState::Between;
    bool m_refused = false;
    // The parser has rejected the bytes: nothing more is served here, and nothing keeps us open.
    bool m_parseFailed = false;
    // Runs while the connection waits for a head, a body's bytes or its close after a parse error;
    // stopped while a request waits for its answer, so an idle process is never woken by it.
    QBasicTimer m_headTimer;
    std::chrono::milliseconds m_headTimeout = kRequestHeadTimeout;
    // Since the last byte of the body being received: a body still arriving keeps its connection,
    // without touching the timer for every read.
    QElapsedTimer m_sinceBodyBytes;
    // From the end of a message's head to the end of the message.
    bool m_headComplete = false;
    // Body bytes of the current message, kept or dropped: the bound on one body counts them all.
    qint64 m_bodyBytes = 0;
    // Whether the current message's body is stored, as the listener decided when its head was complete.
    bool m_keepBody = true;
    // Runs only while bytes written are still waiting for the socket, so an idle process is never
    // woken by it.
    QBasicTimer m_sendTimer;
    std::chrono::milliseconds m_sendTimeout = kAnswerSendTimeout;
    // Since the socket last took bytes: a slow reader keeps its connection, without touching the
    // timer for every write notification.
    QElapsedTimer m_sinceBytesTaken;
    // bytesWritten is connected only once bytes have had to wait: most answers leave in one write.
    bool m_watchingWrites = false;
    // Requests handed out whose responses have not finished.
    int m_unanswered = 0;
    std::optional<kyPeerUser::Verdict> m_peerUser;
};
