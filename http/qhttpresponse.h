// SPDX-License-Identifier: MIT
#pragma once
#include "headerhash.h"
#include "kylocalserve_export.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>

class QHttpConnection;

// Writes one HTTP/1.1 response onto the connection that received the request.
//
// Nobody owns a response: it deletes itself (deleteLater) after end(), or once its connection is gone.
// A QHttpResponse* kept beyond the current event-loop turn is a key, not a handle: guard it with a
// QPointer before calling anything on it.
class KYLOCALSERVE_EXPORT QHttpResponse : public QObject
{
    Q_OBJECT

public:
    enum StatusCode {
        STATUS_CONTINUE = 100,
        STATUS_SWITCH_PROTOCOLS = 101,
        STATUS_OK = 200,
        STATUS_CREATED = 201,
        STATUS_ACCEPTED = 202,
        STATUS_NON_AUTHORITATIVE_INFORMATION = 203,
        STATUS_NO_CONTENT = 204,
        STATUS_RESET_CONTENT = 205,
        STATUS_PARTIAL_CONTENT = 206,
        STATUS_MULTIPLE_CHOICES = 300,
        STATUS_MOVED_PERMANENTLY = 301,
        STATUS_FOUND = 302,
        STATUS_SEE_OTHER = 303,
        STATUS_NOT_MODIFIED = 304,
        STATUS_USE_PROXY = 305,
        STATUS_TEMPORARY_REDIRECT = 307,
        STATUS_BAD_REQUEST = 400,
        STATUS_UNAUTHORIZED = 401,
        STATUS_PAYMENT_REQUIRED = 402,
        STATUS_FORBIDDEN = 403,
        STATUS_NOT_FOUND = 404,
        STATUS_METHOD_NOT_ALLOWED = 405,
        STATUS_NOT_ACCEPTABLE = 406,
        STATUS_PROXY_AUTHENTICATION_REQUIRED = 407,
        STATUS_REQUEST_TIMEOUT = 408,
        STATUS_CONFLICT = 409,
        STATUS_GONE = 410,
        STATUS_LENGTH_REQUIRED = 411,
        STATUS_PRECONDITION_FAILED = 412,
        STATUS_REQUEST_ENTITY_TOO_LARGE = 413,
        STATUS_REQUEST_URI_TOO_LONG = 414,
        STATUS_REQUEST_UNSUPPORTED_MEDIA_TYPE = 415,
        STATUS_REQUESTED_RANGE_NOT_SATISFIABLE = 416,
        STATUS_EXPECTATION_FAILED = 417,
        STATUS_INTERNAL_SERVER_ERROR = 500,
        STATUS_NOT_IMPLEMENTED = 501,
        STATUS_BAD_GATEWAY = 502,
        STATUS_SERVICE_UNAVAILABLE = 503,
        STATUS_GATEWAY_TIMEOUT = 504,
        STATUS_HTTP_VERSION_NOT_SUPPORTED = 505,
    };

    ~QHttpResponse() override;

    void setSocketAvailabState(bool state) { m_socketAvailable = state; }
    // False once the socket disconnected, failed or was destroyed, or the connection is gone.
    bool isSocketAvailab() const;
    bool IsConnectionAvailable() const;

public Q_SLOTS:
    void setHeader(const QString &field, const QString &value);
    void writeHead(int statusCode);
    void writeHead(QHttpResponse::StatusCode statusCode);
    void write(const QByteArray &data);
    void end(const QByteArray &data);
    void end();

Q_SIGNALS:
    void done();

private:
    friend class QHttpConnection;
    explicit QHttpResponse(QHttpConnection *connection);

    // Called by the connection as it is destroyed.
    void connectionClosed();
    void writeHeaders();
    void writeHeader(const char *field, const QString &value);
    void sendPendingHead();

    QPointer<QHttpConnection> m_connection;
    HeaderHash m_headers;
    // The head is assembled here and leaves in one write, together with the first body bytes or at end().
    QByteArray m_head;
    bool m_headerWritten = false;
    // What writing the head found and decided; a head reused from the cache brings them along.
    struct HeadFlags
    {
        bool sentConnectionHeader = false;
        bool sentContentLengthHeader = false;
        bool sentTransferEncodingHeader = false;
        bool sentDate = false;
        bool last = false;
        bool useChunkedEncoding = false;
    };
    HeadFlags m_flags;
    bool m_keepAlive = true;
    bool m_finished = false;
    bool m_socketAvailable = true;
};
