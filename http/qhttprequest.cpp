#include "qhttprequest.h"

#include <QtCore/QMetaEnum>

#include <cstring>

QHttpRequest::QHttpRequest(QHttpConnection *connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_url(placeholderUrl())
{
}

const QUrl &QHttpRequest::placeholderUrl()
{
    // Parsed once: every request starts from it, and receivers never see it.
    static const QUrl url(QStringLiteral("http://localhost/"));
    return url;
}

QHttpRequest::~QHttpRequest() = default;

QString QHttpRequest::methodName() const
{
    static const QMetaEnum methods = QMetaEnum::fromType<HttpMethod>();
    return QString::fromLatin1(methods.valueToKey(m_method));
}

QString QHttpRequest::header(const QString &field) const
{
    return m_headers.value(field.toLower());
}

QHttpRequest::HttpMethod QHttpRequest::methodForToken(const char *token)
{
    // Index is the method number; the wire token differs from the key only for M-SEARCH.
    static const char *const tokens[] = {
        "DELETE", "GET", "HEAD", "POST", "PUT", "CONNECT", "OPTIONS", "TRACE", "COPY", "LOCK",
        "MKCOL", "MOVE", "PROPFIND", "PROPPATCH", "SEARCH", "UNLOCK", "REPORT", "MKACTIVITY",
        "CHECKOUT", "MERGE", "M-SEARCH", "NOTIFY", "SUBSCRIBE", "UNSUBSCRIBE", "PATCH", "PURGE",
    };
    if (!token)
        return NoMethod;
    for (int i = 0; i < int(sizeof tokens / sizeof *tokens); ++i) {
        if (std::strcmp(tokens[i], token) == 0)
            return HttpMethod(i);
    }
    return NoMethod;
}

void QHttpRequest::collectBody()
{
    connect(this, &QHttpRequest::data, this, &QHttpRequest::appendBody, Qt::UniqueConnection);
}

void QHttpRequest::appendBody(const QByteArray &body)
{
    m_body.append(body);
}
