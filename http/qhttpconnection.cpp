// SPDX-License-Identifier: MIT
#include "qhttpconnection_p.h"

#include "bodybudget_p.h"
#include "locallog_p.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"
#include "qhttpserver.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimerEvent>
#include <QtCore/QtDebug>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <http_parser.h>

#include <algorithm>
#include <cstdlib>

namespace {

// A host switches the library's own debug line off by this name without losing its own debug output.
// In an unnamed namespace: a host or Qt may define a category function of the same name.
Q_LOGGING_CATEGORY(httpCategory, "kylocalserve.http")

QHttpConnection *connectionOf(http_parser *parser)
{
    return static_cast<QHttpConnection *>(parser->data);
}

// Nearly every peer is the local browser: its address text is made once and shared.
QString addressText(const QHostAddress &address)
{
    static const QString loopback = QStringLiteral("127.0.0.1");
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4 && ipv4 == 0x7f000001 && address.protocol() == QAbstractSocket::IPv4Protocol)
        return loopback;
    return address.toString();
}

const QString &versionText(unsigned short major, unsigned short minor)
{
    static const QString http11 = QStringLiteral("1.1");
    static const QString http10 = QStringLiteral("1.0");
    if (major == 1 && minor == 1)
        return http11;
    if (major == 1 && minor == 0)
        return http10;
    thread_local QString other;
    other = QString::number(major) + QLatin1Char('.') + QString::number(minor);
    return other;
}

} // namespace

QHttpConnection::QHttpConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_listener(qobject_cast<QHttpServer *>(parent))
    , m_socket(socket)
    , m_remoteAddress(addressText(socket->peerAddress()))
    , m_remotePort(socket->peerPort())
{
    // The socket dies with us rather than with the TCP server, which would keep it for its own lifetime.
    socket->setParent(this);

    // A client that reset the connection before it was accepted has no address any more: whatever it
    // sent before it left is nobody's to answer, and no foreign peer to report.
    if (socket->peerAddress().isNull()) {
        setSocketAvailable(false);
        socket->abort();
        deleteLater();
        return;
    }

    // The text QDebug gives for the address and port, without building a QDebug stream per connection.
    qCDebug(httpCategory, "Got new connection QHostAddress(\"%s\") %u", qUtf8Printable(m_remoteAddress),
            unsigned(m_remotePort));

    // Asked while the peer surely holds its socket still, where that is cheap: one that sends its
    // request and closes at once would be nobody's by the time the request is read.
    if (kyPeerUser::Lookup::asksAtAccept() && m_remoteAddress == QLatin1String("127.0.0.1")
        && (!m_listener || m_listener->looksUpPeerUsers()))
        peerUser();

    m_parser = static_cast<http_parser *>(std::malloc(sizeof(http_parser)));
    if (!m_parser) {
        // Without a parser nothing can be served; the socket is closed and we go with it.
        setSocketAvailable(false);
        socket->abort();
        deleteLater();
        return;
    }
    http_parser_init(m_parser, HTTP_REQUEST);
    m_parser->data = this;

    // The socket is our child: it goes only with us, or with someone who deletes it, and then it
    // reports its disconnection first if it was still connected; the guard covers the rest.
    connect(socket, &QTcpSocket::readyRead, this, &QHttpConnection::parseRequest, Qt::DirectConnection);
    connect(socket, &QTcpSocket::disconnected, this, &QHttpConnection::socketDisconnected, Qt::DirectConnection);
    connect(socket, &QTcpSocket::errorOccurred, this, &QHttpConnection::socketErrorSlot, Qt::DirectConnection);
    m_headTimer.start(int(m_headTimeout.count()), this);
}

QHttpConnection::~QHttpConnection()
{
    std::free(m_parser);
    forgetRequest(m_request);
    // The socket is our child: QObject's destructor cuts our connections before it deletes children,
    // so the socket's last signals never reach us half-destroyed. Every response still alive finishes and disposes of itself, taking its request along.
    const auto responses = std::move(m_responses);
    m_responses.clear();
    for (QHttpResponse *response : responses)
        response->connectionClosed();
}

qint64 QHttpConnection::write(const QByteArray &data)
{
    if (!isSocketAvailable())
        return 0;
    const qint64 written = m_socket->write(data);
    // Qt buffers even an unbuffered socket's writes until the next turn of the event loop. Pushed out
    // now, whatever is left is what the kernel did not take: only then is a timer due, and an answer
    // that leaves in one go costs none.
    m_socket->flush();
    if (isSocketAvailable() && !m_sendTimer.isActive() && m_socket->bytesToWrite() > 0)
        watchSending();
    return written;
}

void QHttpConnection::watchSending()
{
    if (!m_watchingWrites) {
        m_watchingWrites = true;
        connect(m_socket, &QTcpSocket::bytesWritten, this, &QHttpConnection::bytesTaken, Qt::DirectConnection);
    }
    m_sinceBytesTaken.start();
    m_sendTimer.start(int(m_sendTimeout.count()), this);
}

void QHttpConnection::bytesTaken()
{
    if (!isSocketAvailable())
        return;
    if (m_socket->bytesToWrite() == 0)
        m_sendTimer.stop();
    else
        m_sinceBytesTaken.restart();
}

bool QHttpConnection::flush()
{
    if (!isSocketAvailable())
        return false;
    return m_socket->flush();
}

bool QHttpConnection::isSocketAvailable() const
{
    return m_socketAvailable && m_socket;
}

void QHttpConnection::setSocketAvailable(bool available)
{
    m_socketAvailable = available;
    if (m_response)
        m_response->setSocketAvailabState(available);
}

void QHttpConnection::parseRequest()
{
    // One record for every connection: the callbacks find their connection through the parser.
    static const http_parser_settings settings = [] {
        http_parser_settings s{};
        s.on_message_begin = onMessageBegin;
        s.on_url = onUrl;
        s.on_header_field = onHeaderField;
        s.on_header_value = onHeaderValue;
        s.on_headers_complete = onHeadersComplete;
        s.on_body = onBody;
        s.on_message_complete = onMessageComplete;
        return s;
    }();

    char buffer[16384];
    while (isSocketAvailable() && m_socket->bytesAvailable() > 0) {
        const qint64 got = m_socket->read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        if (m_parseFailed)
            continue;
        if (m_headComplete)
            m_sinceBodyBytes.restart();
        http_parser_execute(m_parser, &settings, buffer, size_t(got));
        const http_errno error = HTTP_PARSER_ERRNO(m_parser);
        if (m_refused || error == HPE_HEADER_OVERFLOW) {
            if (!m_refused)
                refuse("http request header block too large");
            // Closing reports the disconnection, which disposes of us.
            if (m_socket)
                m_socket->abort();
            return;
        }
        if (error != HPE_OK)
            parseFailed();
    }
}

void QHttpConnection::parseFailed()
{
    // The parser takes nothing more from us; what the client still sends is read and dropped, and the
    // bound runs from now unless it runs already (in a head) or a request waits for its answer, whose
    // delivery starts it.
    m_parseFailed = true;
    if (m_unanswered == 0 && !m_headTimer.isActive())
        m_headTimer.start(int(m_headTimeout.count()), this);
}

void QHttpConnection::refuse(const char *reason)
{
    m_refused = true;
    kyLocalLog::server(kyLocalLog::Error, reason);
}

void QHttpConnection::responseFinished(QHttpResponse *response)
{
    if (m_unanswered > 0)
        --m_unanswered;
    if (!isSocketAvailable())
        return;
    if (!response->m_flags.last) {
        // Kept open for another request: what it sends next is due within the bound again, unless
        // another request still waits for its answer. A body that arrived meanwhile gets the bound anew.
        if (m_unanswered == 0) {
            m_sinceBodyBytes.restart();
            m_headTimer.start(int(m_headTimeout.count()), this);
        }
        return;
    }
    // Push the answer out now: closing with an empty buffer takes no further event-loop turn.
    m_socket->flush();
    m_socket->disconnectFromHost();
}

void QHttpConnection::forgetResponse(QHttpResponse *response)
{
    const auto it = std::find(m_responses.begin(), m_responses.end(), response);
    if (it != m_responses.end())
        m_responses.erase(it);
    if (m_response == response) {
        // Its request, our current one, is its child and goes with it.
        forgetRequest(m_request);
        m_response = nullptr;
    }
}

void QHttpConnection::forgetRequest(QHttpRequest *request)
{
    if (!request || request != m_request)
        return;
    m_request->m_connection = nullptr;
    m_request = nullptr;
}

void QHttpConnection::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_sendTimer.timerId()) {
        m_sendTimer.stop();
        if (!isSocketAvailable() || m_socket->bytesToWrite() == 0)
            return;
        const qint64 left = qint64(m_sendTimeout.count()) - m_sinceBytesTaken.elapsed();
        if (left > 0)
            m_sendTimer.start(int(left), this);
        else
            m_socket->abort();
        return;
    }
    if (event->timerId() != m_headTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_headTimer.stop();
    if (m_sendTimer.isActive()) {
        // A client still taking an answer is not idle: the wait for its next request starts over.
        m_headTimer.start(int(m_headTimeout.count()), this);
        return;
    }
    if (m_headComplete && !m_parseFailed) {
        // A body still arriving: closed only once it has brought nothing for the whole bound.
        const qint64 left = qint64(m_headTimeout.count()) - m_sinceBodyBytes.elapsed();
        if (left > 0) {
            m_headTimer.start(int(left), this);
            return;
        }
    }
    // Closing reports the disconnection, which disposes of us.
    if (isSocketAvailable())
        m_socket->abort();
}

void QHttpConnection::socketDisconnected()
{
    if (!m_socketAvailable)
        return;
    setSocketAvailable(false);
    if (m_request && !m_request->m_complete)
        Q_EMIT m_request->end();
    // Every response left has finished and is deleted later already: the last of them takes us
    // along, which spares the event loop a wake-up of its own for us. A response still unanswered
    // may wait long, so then we go at once.
    const bool allFinished = !m_responses.isEmpty()
        && std::all_of(m_responses.cbegin(), m_responses.cend(), [](const QHttpResponse *r) { return r->m_finished; });
    if (allFinished)
        setParent(m_responses.back());
    else
        deleteLater();
}

void QHttpConnection::socketErrorSlot()
{
    if (!m_socketAvailable)
        return;
    setSocketAvailable(false);
    deleteLater();
}

void QHttpConnection::endPendingHeader()
{
    if (m_headerState == HeaderState::InName)
        markHeaderEnd();
    if (m_headerState != HeaderState::Between)
        markHeaderEnd();
    m_headerState = HeaderState::Between;
}

int QHttpConnection::onMessageBegin(http_parser *parser)
{
    QHttpConnection *self = connectionOf(parser);
    self->m_currentHeaders.clear();
    self->m_currentHeaderEnds.clear();
    self->m_headerState = HeaderState::Between;
    self->m_currentUrl.clear();
    self->m_currentUrl.reserve(128);
    // A browser's head fits: one allocation each instead of one per growth.
    self->m_currentHeaders.reserve(1024);
    self->m_currentHeaderEnds.reserve(32);

    auto *response = new QHttpResponse(self);
    // The request lives exactly as long as its response, so a replaced one does not linger.
    auto *request = new QHttpRequest(self, response);
    request->collectBody();
    // Known at once, so that a response whose message never completes still goes with the connection.
    self->m_responses.push_back(response);
    self->forgetRequest(self->m_request);
    self->m_request = request;
    self->m_response = response;
    return 0;
}

int QHttpConnection::onUrl(http_parser *parser, const char *at, size_t length)
{
    connectionOf(parser)->m_currentUrl.append(at, int(length));
    return 0;
}

// A name or a value may arrive in several pieces; the first piece of one ends the other.
void QHttpConnection::appendHeaderPiece(HeaderState piece, const char *at, size_t length)
{
    if (m_headerState != piece && m_headerState != HeaderState::Between)
        markHeaderEnd();
    m_headerState = piece;
    m_currentHeaders.append(at, int(length));
}

int QHttpConnection::onHeaderField(http_parser *parser, const char *at, size_t length)
{
    connectionOf(parser)->appendHeaderPiece(HeaderState::InName, at, length);
    return 0;
}

int QHttpConnection::onHeaderValue(http_parser *parser, const char *at, size_t length)
{
    connectionOf(parser)->appendHeaderPiece(HeaderState::InValue, at, length);
    return 0;
}

int QHttpConnection::onHeadersComplete(http_parser *parser)
{
    QHttpConnection *self = connectionOf(parser);
    // The timer runs on until the message is complete: now for the body's bytes.
    self->m_headComplete = true;
    self->m_sinceBodyBytes.start();
    self->m_bodyBytes = 0;
    self->m_keepBody = true;
    QHttpRequest *request = self->m_request;
    if (!request)
        return 0;

    request->m_method = QHttpRequest::methodForToken(http_method_str(http_method(parser->method)));
    request->m_httpVersion = versionText(parser->http_major, parser->http_minor);

    // The QUrl is built from the parser's split when someone asks for it; the query is known now.
    request->m_target = self->m_currentUrl;
    request->m_urlBuilt = false;
    const QByteArray &target = self->m_currentUrl;
    if (parser->method != HTTP_CONNECT && target.startsWith('/')) {
        // An origin-form target the parser has accepted splits without fail: the query runs from the
        // first '?' to the first '#' after it, as the parser's split finds it.
        const qsizetype question = target.indexOf('?');
        const qsizetype hash = target.indexOf('#');
        if (question >= 0 && (hash < 0 || question < hash)) {
            const qsizetype end = hash < 0 ? target.size() : hash;
            if (end > question + 1) {
                request->m_queryOffset = question + 1;
                request->m_queryLength = end - question - 1;
            }
        }
    } else {
        http_parser_url info;
        http_parser_url_init(&info);
        const bool isConnect = parser->method == HTTP_CONNECT;
        if (http_parser_parse_url(target.constData(), size_t(target.size()), isConnect, &info) != 0)
            kyLocalLog::server(kyLocalLog::Error, "http_parser_parse_url failed");
        if (info.field_set & (1 << UF_QUERY)) {
            request->m_queryOffset = info.field_data[UF_QUERY].off;
            request->m_queryLength = info.field_data[UF_QUERY].len;
        }
    }

    self->endPendingHeader();
    request->m_rawHeaders = self->m_currentHeaders;
    request->m_rawHeaderEnds = self->m_currentHeaderEnds;
    request->m_headersBuilt = request->m_rawHeaderEnds.isEmpty();

    request->m_remoteAddress = self->m_remoteAddress;
    request->m_remotePort = self->m_remotePort;

    if (parser->http_major < 1 || parser->http_minor < 1)
        self->m_response->m_keepAlive = false;

    // A declared length past the bound is refused before a byte of it is buffered.
    if ((parser->flags & F_CONTENTLENGTH) && parser->content_length > quint64(kMaxRequestBodySize)) {
        self->refuse("http request body too large");
        return -1;
    }
    const bool bodyFollows =
        (parser->flags & F_CHUNKED) || ((parser->flags & F_CONTENTLENGTH) && parser->content_length > 0);
    if (bodyFollows && self->m_listener)
        self->m_keepBody = self->m_listener->wantsBody(*request);
    return 0;
}

int QHttpConnection::onBody(http_parser *parser, const char *at, size_t length)
{
    QHttpConnection *self = connectionOf(parser);
    QHttpRequest *request = self->m_request;
    if (!request)
        return 0;
    // A dropped body is bounded like a kept one: past the bound nothing is answered either way.
    self->m_bodyBytes += qint64(length);
    if (self->m_bodyBytes > kMaxRequestBodySize) {
        self->refuse("http request body too large");
        return -1;
    }
    if (!self->m_keepBody)
        return 0;
    const QByteArray chunk(at, int(length));
    if (request->m_collectingBody) {
        if (!kyBodyBudget::take(qint64(length))) {
            self->refuse("http request bodies too large in all");
            return -1;
        }
        request->m_heldBodyBytes += qint64(length);
        request->appendBody(chunk);
    }
    Q_EMIT request->data(chunk);
    return 0;
}

int QHttpConnection::onMessageComplete(http_parser *parser)
{
    QHttpConnection *self = connectionOf(parser);
    QHttpRequest *request = self->m_request;
    if (!request)
        return 0;
    request->m_complete = true;
    self->m_headComplete = false;
    Q_EMIT request->end();
    if (self->m_request && self->m_response) {
        // Counted before the emission: a receiver may answer from inside it. Whoever answers has all
        // the time it needs; the answer's delivery starts the bound again.
        ++self->m_unanswered;
        self->m_headTimer.stop();
        QHttpRequest *const handedOut = self->m_request;
        QHttpResponse *const response = self->m_response;
        if (self->m_listener)
            Q_EMIT self->m_listener->newRequest(handedOut, response);
        Q_EMIT self->newRequest(handedOut, response);
    }
    return 0;
}

const kyPeerUser::Verdict &QHttpConnection::peerUser()
{
    // Asked again while it cannot be told: what the system could not say at accept it may say once
    // the client has sent.
    if (m_peerUser && m_peerUser->owner != kyPeerUser::Owner::Unknown)
        return *m_peerUser;
    kyPeerUser::Endpoints ends;
    if (m_socket && kyPeerUser::endpointsOf(*m_socket, &ends))
        m_peerUser = m_listener ? m_listener->ownerLookup().ownerOfPeer(ends) : kyPeerUser::Lookup().ownerOfPeer(ends);
    else
        m_peerUser = kyPeerUser::Verdict{kyPeerUser::Owner::Unknown,
                                         "its user cannot be told: its connection is closed or not IPv4"};
    return *m_peerUser;
}
