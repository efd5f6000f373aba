#include "qhttpconnection_p.h"

#include "locallog_p.h"
#include "qhttprequest.h"
#include "qhttpresponse.h"

#include <QtCore/QUrlQuery>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimerEvent>
#include <QtCore/QtDebug>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <http_parser.h>

#include <cstdlib>

namespace {

QHttpConnection *connectionOf(http_parser *parser)
{
    return static_cast<QHttpConnection *>(parser->data);
}

bool has(const http_parser_url &info, int field)
{
    return info.field_set & (1 << field);
}

QString latin1Slice(const QByteArray &buffer, const http_parser_url &info, int field)
{
    return QString::fromLatin1(buffer.constData() + info.field_data[field].off, info.field_data[field].len);
}

// Only the parts the split recognised are set; a failed split still leaves the ones found before it.
QUrl buildUrl(const QByteArray &buffer, const http_parser_url &info)
{
    QUrl url;
    if (has(info, UF_SCHEMA))
        url.setScheme(latin1Slice(buffer, info, UF_SCHEMA));
    if (has(info, UF_HOST))
        url.setHost(latin1Slice(buffer, info, UF_HOST));
    if (has(info, UF_PATH))
        url.setPath(latin1Slice(buffer, info, UF_PATH));
    if (has(info, UF_QUERY)) {
        // Query items carry the page's text; raw bytes in the target are taken as UTF-8 like escapes are.
        url.setQuery(QString::fromUtf8(buffer.constData() + info.field_data[UF_QUERY].off, info.field_data[UF_QUERY].len));
    }
    if (has(info, UF_FRAGMENT))
        url.setFragment(latin1Slice(buffer, info, UF_FRAGMENT));
    if (has(info, UF_USERINFO))
        url.setUserInfo(latin1Slice(buffer, info, UF_USERINFO));
    if (has(info, UF_PORT))
        url.setPort(info.port);
    return url;
}

} // namespace

QHttpConnection::QHttpConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_remoteAddress(socket->peerAddress().toString())
    , m_remotePort(socket->peerPort())
{
    // The text QDebug gives for the address and port, without building a QDebug stream per connection.
    if (QLoggingCategory::defaultCategory()->isDebugEnabled()) {
        qDebug("Got new connection QHostAddress(\"%s\") %u", qUtf8Printable(m_remoteAddress), unsigned(m_remotePort));
    }

    // The socket dies with us rather than with the TCP server, which would keep it for its own lifetime.
    socket->setParent(this);

    m_parser = static_cast<http_parser *>(std::malloc(sizeof(http_parser)));
    m_parserSettings = static_cast<http_parser_settings *>(std::calloc(1, sizeof(http_parser_settings)));
    if (!m_parser || !m_parserSettings) {
        // Without a parser nothing can be served; the socket is closed and we go with it.
        setSocketAvailable(false);
        socket->abort();
        deleteLater();
        return;
    }
    http_parser_init(m_parser, HTTP_REQUEST);
    m_parserSettings->on_message_begin = onMessageBegin;
    m_parserSettings->on_url = onUrl;
    m_parserSettings->on_header_field = onHeaderField;
    m_parserSettings->on_header_value = onHeaderValue;
    m_parserSettings->on_headers_complete = onHeadersComplete;
    m_parserSettings->on_body = onBody;
    m_parserSettings->on_message_complete = onMessageComplete;
    m_parser->data = this;

    connect(socket, &QTcpSocket::readyRead, this, &QHttpConnection::parseRequest, Qt::DirectConnection);
    connect(socket, &QTcpSocket::disconnected, this, &QHttpConnection::socketDisconnected, Qt::DirectConnection);
    connect(socket, &QTcpSocket::errorOccurred, this, &QHttpConnection::socketErrorSlot, Qt::DirectConnection);
    connect(socket, &QObject::destroyed, this, &QHttpConnection::socketDestroyedSlot, Qt::DirectConnection);
    m_headTimer.start(int(m_headTimeout.count()), this);
}

QHttpConnection::~QHttpConnection()
{
    std::free(m_parser);
    std::free(m_parserSettings);
    // The socket is our child and goes with us; its last signals must not reach a half-destroyed object.
    if (m_socket)
        m_socket->disconnect(this);
    // Responses learn of our end through destroyed(); each takes its request along.
}

qint64 QHttpConnection::write(const QByteArray &data)
{
    if (!isSocketAvailable())
        return 0;
    return m_socket->write(data);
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
    char buffer[16384];
    while (isSocketAvailable() && m_socket->bytesAvailable() > 0) {
        const qint64 got = m_socket->read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        http_parser_execute(m_parser, m_parserSettings, buffer, size_t(got));
        if (m_refused || HTTP_PARSER_ERRNO(m_parser) == HPE_HEADER_OVERFLOW) {
            if (!m_refused)
                refuse("http request header block too large");
            // Closing reports the disconnection, which disposes of us.
            m_socket->abort();
            return;
        }
    }
}

void QHttpConnection::refuse(const char *reason)
{
    m_refused = true;
    kyLocalLog::server(kyLog::Error, reason);
}

void QHttpConnection::responseDone()
{
    auto *response = qobject_cast<QHttpResponse *>(sender());
    if (m_unanswered > 0)
        --m_unanswered;
    if (!isSocketAvailable() || !response)
        return;
    if (!response->m_last) {
        // Kept open for another request: its head is due within the bound again, unless a body is
        // arriving or another request still waits for its answer.
        if (m_unanswered == 0 && !m_headComplete)
            m_headTimer.start(int(m_headTimeout.count()), this);
        return;
    }
    // Push the answer out now: closing with an empty buffer takes no further event-loop turn.
    m_socket->flush();
    m_socket->disconnectFromHost();
}

void QHttpConnection::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_headTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_headTimer.stop();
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
    deleteLater();
}

void QHttpConnection::socketErrorSlot()
{
    if (!m_socketAvailable)
        return;
    setSocketAvailable(false);
    deleteLater();
}

void QHttpConnection::socketDestroyedSlot(QObject *)
{
    m_socket = nullptr;
    socketErrorSlot();
}

void QHttpConnection::storePendingHeader()
{
    m_currentHeaders[m_currentHeaderField.toLower()] = m_currentHeaderValue;
    m_currentHeaderField.clear();
    m_currentHeaderValue.clear();
    m_headerValueStarted = false;
}

int QHttpConnection::onMessageBegin(http_parser *parser)
{
    QHttpConnection *self = connectionOf(parser);
    self->m_currentHeaders.clear();
    self->m_currentUrl.clear();
    self->m_currentUrl.reserve(128);
    self->m_currentHeaderField.clear();
    self->m_currentHeaderValue.clear();
    self->m_headerValueStarted = false;

    auto *response = new QHttpResponse(self);
    // The request lives exactly as long as its response, so a replaced one does not linger.
    auto *request = new QHttpRequest(self, response);
    request->collectBody();
    // Wired at once, so that a response whose message never completes still goes with the connection.
    connect(self, &QObject::destroyed, response, &QHttpResponse::connectionClosed);
    connect(response, &QHttpResponse::done, self, &QHttpConnection::responseDone);
    self->m_request = request;
    self->m_response = response;
    return 0;
}

int QHttpConnection::onUrl(http_parser *parser, const char *at, size_t length)
{
    connectionOf(parser)->m_currentUrl.append(at, int(length));
    return 0;
}

int QHttpConnection::onHeaderField(http_parser *parser, const char *at, size_t length)
{
    QHttpConnection *self = connectionOf(parser);
    if (self->m_headerValueStarted)
        self->storePendingHeader();
    self->m_currentHeaderField.append(QLatin1String(at, int(length)));
    return 0;
}

int QHttpConnection::onHeaderValue(http_parser *parser, const char *at, size_t length)
{
    QHttpConnection *self = connectionOf(parser);
    self->m_headerValueStarted = true;
    self->m_currentHeaderValue.append(QLatin1String(at, int(length)));
    return 0;
}

int QHttpConnection::onHeadersComplete(http_parser *parser)
{
    QHttpConnection *self = connectionOf(parser);
    self->m_headComplete = true;
    self->m_headTimer.stop();
    QHttpRequest *request = self->m_request;
    if (!request)
        return 0;

    request->m_method = QHttpRequest::methodForToken(http_method_str(http_method(parser->method)));
    request->m_httpVersion = QString::number(parser->http_major) + QLatin1Char('.') + QString::number(parser->http_minor);

    http_parser_url info;
    http_parser_url_init(&info);
    const bool isConnect = parser->method == HTTP_CONNECT;
    if (http_parser_parse_url(self->m_currentUrl.constData(), size_t(self->m_currentUrl.size()), isConnect, &info) != 0)
        kyLocalLog::server(kyLog::Error, "http_parser_parse_url failed");
    request->m_url = buildUrl(self->m_currentUrl, info);

    if (!self->m_currentHeaderField.isEmpty())
        self->storePendingHeader();
    self->m_currentHeaderField.clear();
    self->m_currentHeaderValue.clear();
    self->m_headerValueStarted = false;
    request->m_headers = self->m_currentHeaders;

    request->m_remoteAddress = self->m_remoteAddress;
    request->m_remotePort = self->m_remotePort;

    if (parser->http_major < 1 || parser->http_minor < 1)
        self->m_response->m_keepAlive = false;

    // A declared length past the bound is refused before a byte of it is buffered.
    if ((parser->flags & F_CONTENTLENGTH) && parser->content_length > quint64(kMaxRequestBodySize)) {
        self->refuse("http request body too large");
        return -1;
    }
    return 0;
}

int QHttpConnection::onBody(http_parser *parser, const char *at, size_t length)
{
    QHttpConnection *self = connectionOf(parser);
    QHttpRequest *request = self->m_request;
    if (!request)
        return 0;
    if (request->m_body.size() + qint64(length) > kMaxRequestBodySize) {
        self->refuse("http request body too large");
        return -1;
    }
    Q_EMIT request->data(QByteArray(at, int(length)));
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
        // Counted before the emission: a receiver may answer from inside it.
        ++self->m_unanswered;
        Q_EMIT self->newRequest(self->m_request, self->m_response);
    }
    return 0;
}
