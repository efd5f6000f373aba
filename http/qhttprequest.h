// SPDX-License-Identifier: MIT
#pragma once
#include "headerhash.h"
#include "kylocalserve_export.h"
#include "peeruser_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUrl>

class QHttpConnection;

// One request message as its connection received it. Handed out only once the whole body is in.
class QHttpRequest : public QObject
{
    Q_OBJECT
    Q_PROPERTY(HeaderHash headers READ headers)
    Q_PROPERTY(QString remoteAddress READ remoteAddress)
    Q_PROPERTY(quint16 remotePort READ remotePort)
    Q_PROPERTY(QString method READ methodName)
    Q_PROPERTY(QUrl url READ url)
    Q_PROPERTY(QString path READ path)
    Q_PROPERTY(QString httpVersion READ httpVersion)

public:
    // Part of the library's interface: these numbers never change, whatever parser is underneath.
    // A method outside this table is stored as NoMethod, which has no name.
    enum HttpMethod : int {
        HTTP_DELETE = 0,
        HTTP_GET = 1,
        HTTP_HEAD = 2,
        HTTP_POST = 3,
        HTTP_PUT = 4,
        HTTP_CONNECT = 5,
        HTTP_OPTIONS = 6,
        HTTP_TRACE = 7,
        HTTP_COPY = 8,
        HTTP_LOCK = 9,
        HTTP_MKCOL = 10,
        HTTP_MOVE = 11,
        HTTP_PROPFIND = 12,
        HTTP_PROPPATCH = 13,
        HTTP_SEARCH = 14,
        HTTP_UNLOCK = 15,
        HTTP_REPORT = 16,
        HTTP_MKACTIVITY = 17,
        HTTP_CHECKOUT = 18,
        HTTP_MERGE = 19,
        HTTP_MSEARCH = 20,
        HTTP_NOTIFY = 21,
        HTTP_SUBSCRIBE = 22,
        HTTP_UNSUBSCRIBE = 23,
        HTTP_PATCH = 24,
        HTTP_PURGE = 25,
    };
    Q_ENUM(HttpMethod)

    ~QHttpRequest() override;

    const HeaderHash &headers() const;
    QString remoteAddress() const { return m_remoteAddress; }
    quint16 remotePort() const { return m_remotePort; }
    HttpMethod method() const { return m_method; }
    QString methodName() const;
    const QUrl &url() const;
    QString path() const { return url().path(); }
    QString httpVersion() const { return m_httpVersion; }
    const QByteArray &body() const { return m_body; }
    QString header(const QString &field) const;
    // The query of the request target as received, undecoded; empty when it has none.
    QByteArray rawQuery() const;
    // Whether every value of the header named lowerName (lower-case ASCII) passes accept, read from the
    // lines as received, without building the map; the first that fails is stored in failing.
    bool everyHeaderValue(const char *lowerName, bool (*accept)(const char *value, int size),
                          QByteArray *failing) const;

    // Who owns the peer's socket, as its connection learnt it from the system (once per connection).
    kyPeerUser::Verdict peerUser() const;

    // The method for a request-line token ("GET", "M-SEARCH"), or NoMethod.
    static HttpMethod methodForToken(const char *token);
    static constexpr HttpMethod NoMethod = HttpMethod(-1);

Q_SIGNALS:
    void data(const QByteArray &data);
    void end();

private Q_SLOTS:
    void appendBody(const QByteArray &body);

private:
    friend class QHttpConnection;
    friend struct QHttpTestAccess;
    QHttpRequest(QHttpConnection *connection, QObject *parent = nullptr);

    void collectBody();
    static const QUrl &placeholderUrl();

    // The connection while this is its current request, else null: the connection clears it when it
    // moves on or goes, and this clears the connection's pointer to it when it goes first.
    QHttpConnection *m_connection;
    // Most receivers read neither the header map nor the QUrl: both are built on first use, from the
    // header lines and the target as received.
    mutable HeaderHash m_headers;
    QByteArray m_rawHeaders;
    // Where each name and each value ends in m_rawHeaders, in turn: name, value, name, value...
    QList<int> m_rawHeaderEnds;
    mutable bool m_headersBuilt = true;
    HttpMethod m_method = NoMethod;
    mutable QUrl m_url;
    QByteArray m_target;
    qsizetype m_queryOffset = -1;
    qsizetype m_queryLength = 0;
    mutable bool m_urlBuilt = true;
    QString m_httpVersion;
    QString m_remoteAddress;
    quint16 m_remotePort = 0;
    QByteArray m_body;
    // The part of the bound on all bodies that this body holds, given back when it goes.
    qint64 m_heldBodyBytes = 0;
    // Set by collectBody(): the connection appends each chunk before data() is emitted.
    bool m_collectingBody = false;
    bool m_complete = false;
};
