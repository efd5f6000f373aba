// SPDX-License-Identifier: MIT
#include "qhttprequest.h"

#include "bodybudget_p.h"
#include "qhttpconnection_p.h"

#include <QtCore/QMetaEnum>

#include <http_parser.h>

#include <cstring>

namespace {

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
        url.setQuery(
            QString::fromUtf8(buffer.constData() + info.field_data[UF_QUERY].off, info.field_data[UF_QUERY].len));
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

QHttpRequest::QHttpRequest(QHttpConnection *connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_url(placeholderUrl())
{ }

const QUrl &QHttpRequest::placeholderUrl()
{
    // Parsed once: every request starts from it, and receivers never see it.
    static const QUrl url(QStringLiteral("http://localhost/"));
    return url;
}

QHttpRequest::~QHttpRequest()
{
    kyBodyBudget::give(m_heldBodyBytes);
    if (m_connection)
        m_connection->forgetRequest(this);
}

kyPeerUser::Verdict QHttpRequest::peerUser() const
{
    // Asked while the request is its connection's current one, as the command server does.
    if (!m_connection)
        return {kyPeerUser::Owner::Unknown, "its user cannot be told: its connection has moved on"};
    return m_connection->peerUser();
}

const HeaderHash &QHttpRequest::headers() const
{
    if (!m_headersBuilt) {
        m_headersBuilt = true;
        int start = 0;
        for (int i = 0; i + 1 < m_rawHeaderEnds.size(); i += 2) {
            const int nameEnd = m_rawHeaderEnds.at(i);
            const int valueEnd = m_rawHeaderEnds.at(i + 1);
            // A name given twice keeps its last value.
            m_headers.insert(QString::fromLatin1(m_rawHeaders.constData() + start, nameEnd - start).toLower(),
                             QString::fromLatin1(m_rawHeaders.constData() + nameEnd, valueEnd - nameEnd));
            start = valueEnd;
        }
    }
    return m_headers;
}

const QUrl &QHttpRequest::url() const
{
    if (!m_urlBuilt) {
        m_urlBuilt = true;
        // The same split the connection made when the headers were complete, which logged a failure then.
        http_parser_url info;
        http_parser_url_init(&info);
        http_parser_parse_url(m_target.constData(), size_t(m_target.size()), m_method == HTTP_CONNECT, &info);
        m_url = buildUrl(m_target, info);
    }
    return m_url;
}

QByteArray QHttpRequest::rawQuery() const
{
    if (m_queryOffset < 0)
        return QByteArray();
    return m_target.mid(m_queryOffset, m_queryLength);
}

bool QHttpRequest::everyHeaderValue(const char *lowerName, bool (*accept)(const char *value, int size),
                                    QByteArray *failing) const
{
    const int nameSize = int(std::strlen(lowerName));
    int start = 0;
    for (int i = 0; i + 1 < m_rawHeaderEnds.size(); i += 2) {
        const int nameEnd = m_rawHeaderEnds.at(i);
        const int valueEnd = m_rawHeaderEnds.at(i + 1);
        const int nameStart = start;
        start = valueEnd;
        if (nameEnd - nameStart != nameSize
            || qstrnicmp(m_rawHeaders.constData() + nameStart, lowerName, uint(nameSize)) != 0)
            continue;
        const char *const value = m_rawHeaders.constData() + nameEnd;
        if (!accept(value, valueEnd - nameEnd)) {
            if (failing)
                *failing = QByteArray(value, valueEnd - nameEnd);
            return false;
        }
    }
    return true;
}

QString QHttpRequest::methodName() const
{
    static const QMetaEnum methods = QMetaEnum::fromType<HttpMethod>();
    return QString::fromLatin1(methods.valueToKey(m_method));
}

QString QHttpRequest::header(const QString &field) const
{
    return headers().value(field.toLower());
}

QHttpRequest::HttpMethod QHttpRequest::methodForToken(const char *token)
{
    // Index is the method number; the wire token differs from the key only for M-SEARCH.
    static const char *const tokens[] = {
        "DELETE",   "GET",   "HEAD",     "POST",     "PUT",       "CONNECT",     "OPTIONS", "TRACE",  "COPY",
        "LOCK",     "MKCOL", "MOVE",     "PROPFIND", "PROPPATCH", "SEARCH",      "UNLOCK",  "REPORT", "MKACTIVITY",
        "CHECKOUT", "MERGE", "M-SEARCH", "NOTIFY",   "SUBSCRIBE", "UNSUBSCRIBE", "PATCH",   "PURGE",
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
    // A flag rather than a connection to data(): the body is appended once however often this is
    // called, before any receiver of data() looks at it, at no cost per request.
    m_collectingBody = true;
}

void QHttpRequest::appendBody(const QByteArray &body)
{
    m_body.append(body);
}
