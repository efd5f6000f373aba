// SPDX-License-Identifier: MIT
#pragma once
#include "headerhash.h"
#include "kylocalserve_export.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>

class QHttpConnection;

/*!
    \file qhttpresponse.h
    The response of one HTTP request, whose pointer is the key of a page's pending answer.
*/

/*!
    \class QHttpResponse
    Writes one HTTP/1.1 response onto the connection that received the request.

    The library creates one for each request. A host meets it only as the \c resp of
    HttpServer::MainTaskRequseSignal(), which it hands back unchanged with its answer: the command
    server writes the response, and the host calls none of its members.

    Nobody owns a response: it deletes itself (deleteLater) after end(), or once its connection is gone.
    A QHttpResponse* kept beyond the current event-loop turn is a key, not a handle: guard it with a
    QPointer before calling anything on it.

    It is used only in the server thread, which owns its connection; another thread reaches it only by
    queued invocation of its slots. Misuse (writing after end(), a second writeHead()) is reported
    through qWarning() and changes nothing; once the socket is gone, writes are skipped without a word.
*/
class KYLOCALSERVE_EXPORT QHttpResponse : public QObject
{
    Q_OBJECT

public:
    /*! HTTP status codes, for writeHead(StatusCode); each value is its code. */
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

    /*! Tells the connection that this response is gone. Runs on the response's own deleteLater(). */
    ~QHttpResponse() override;

    /*!
        Not for hosts: the connection marks its socket gone (false) for its current response.

        Nothing in the library sets it back to true. A host that sets it false makes the page's answer
        be dropped.
    */
    void setSocketAvailabState(bool state) { m_socketAvailable = state; }

    /*!
        Whether the response can still reach its page.

        False once the socket disconnected, failed or was destroyed, or the connection is gone; never
        touches a destroyed connection.
    */
    bool isSocketAvailab() const;

    /*! Whether the response still has its connection, and that connection its socket. */
    bool IsConnectionAvailable() const;

public Q_SLOTS:
    /*!
        Stores a header line to be written by writeHead(), replacing one of exactly the same name.

        Names are kept as spelled and leave in ascending order; characters of the value beyond Latin-1
        become '?'. After end() it warns and stores nothing; after writeHead() the header is stored but
        never written.
    */
    void setHeader(const QString &field, const QString &value);

    /*!
        Writes the status line and the header block, once.

        Adds "Connection" ("keep-alive" only when the request allows it and the caller set a length or
        the chunked coding, otherwise "close", after which the connection closes once the response is
        done) and a Date, unless the caller set them. A second call, or one after end(), warns and
        writes nothing; with the socket gone it writes nothing and does not warn.
    */
    void writeHead(int statusCode);

    /*! writeHead(int) with the code's value. */
    void writeHead(QHttpResponse::StatusCode statusCode);

    /*!
        Writes body bytes, unframed: the caller who declared a length or the chunked coding keeps to it.

        Before writeHead() or after end() it warns and writes nothing.
    */
    void write(const QByteArray &data);

    /*!
        Writes data, if any, as write() would, finishes the response, emits done() and deletes it later.

        Always finishes, even with the socket gone; a second call warns.
    */
    void end(const QByteArray &data);

    /*! end() with no more body bytes. */
    void end();

Q_SIGNALS:
    /*! Emitted once, by end(), after the response has finished; the object is deleted afterwards. */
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
