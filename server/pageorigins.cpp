// SPDX-License-Identifier: MIT
// The tests intake makes on a page's headers: the Host header against DNS rebinding, always, and, once
// the host has set a list of page origins, Origin, or Referer where a browser sends no Origin.
#include "pageorigins_p.h"

#include <QtCore/QUrl>

#include <cstring>

namespace {

const QString &nullOrigin()
{
    static const QString text = QStringLiteral("null");
    return text;
}

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    return -1;
}

// Header values are the page's text, as long as the header block allows; the log gets an origin's worth.
QByteArray shown(const QString &value)
{
    constexpr int maxShown = 120;
    const QByteArray bytes = value.toLatin1();
    return bytes.size() <= maxShown ? bytes : bytes.left(maxShown) + "...";
}

// The origin of a Referer, without parsing it when it begins with an allowed origin: up to the
// first '/', '?' or '#' after the scheme is the authority, and keys hold neither user nor path.
QString refererOrigin(const QStringList &allowedKeys, const QString &referer)
{
    for (const QString &k : allowedKeys) {
        if (k != nullOrigin() && referer.startsWith(k)
            && (referer.size() == k.size() || QStringLiteral("/?#").contains(referer.at(k.size()))))
            return k;
    }
    return kyPageOrigins::key(referer);
}

struct SeenPage
{
    QByteArray named; // what the log calls the page
    bool allowed;
};

// The page's Origin as sent; without one, the origin of its Referer; without either, a program that is
// no browser page, unless it sends the browsers' Sec-Fetch-Site (a page whose browser withholds both).
SeenPage seenPage(const QStringList &allowedKeys, const HeaderHash &headers)
{
    const auto allows = [&allowedKeys](const QString &k) { return !k.isEmpty() && allowedKeys.contains(k); };
    SeenPage page{QByteArrayLiteral("(none)"), false};
    const auto origin = headers.constFind(QStringLiteral("origin"));
    const auto referer = headers.constFind(QStringLiteral("referer"));
    if (origin != headers.constEnd()) {
        page.named = shown(origin.value());
        // Browsers write Origin in the compared form already.
        page.allowed = allowedKeys.contains(origin.value()) || allows(kyPageOrigins::key(origin.value()));
    } else if (referer != headers.constEnd()) {
        // "null" is an origin only where a browser writes it, in Origin.
        const QString k = refererOrigin(allowedKeys, referer.value());
        if (!k.isEmpty() && k != nullOrigin()) {
            page.named = shown(k);
            page.allowed = allows(k);
        }
    } else {
        page.allowed = !headers.contains(QStringLiteral("sec-fetch-site"));
    }
    return page;
}

} // namespace

namespace kyPageOrigins {

QString key(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(nullOrigin(), Qt::CaseInsensitive) == 0)
        return nullOrigin();
    const QUrl url(trimmed);
    const QString scheme = url.scheme().toLower();
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (!url.isValid() || scheme.isEmpty() || host.isEmpty())
        return QString();
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(host);
    if (url.port() != defaultPort(scheme))
        origin.setPort(url.port());
    return origin.toString(QUrl::FullyEncoded);
}

bool namesLoopback(const char *host, int size)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (size > 0 && blank(*host)) {
        ++host;
        --size;
    }
    while (size > 0 && blank(host[size - 1]))
        --size;
    int nameSize = size;
    for (int i = size - 1; i >= 0; --i) {
        if (host[i] == ':') {
            const int digits = size - i - 1;
            if (digits == 0 || digits > 5)
                return false;
            nameSize = i;
            break;
        }
        if (host[i] < '0' || host[i] > '9')
            break;
    }
    if (nameSize == 9 && std::memcmp(host, "127.0.0.1", 9) == 0)
        return true;
    return nameSize == 9 && qstrnicmp(host, "localhost", 9) == 0;
}

QByteArray hostRefusal(const QStringList &allowedKeys, const QByteArray &host, const HeaderHash &headers)
{
    return "no support req for host:" + shown(QString::fromLatin1(host))
        + " from origin:" + seenPage(allowedKeys, headers).named;
}

QByteArray refusal(const QStringList &allowedKeys, const HeaderHash &headers)
{
    const SeenPage page = seenPage(allowedKeys, headers);
    return page.allowed ? QByteArray() : "no support req from origin:" + page.named;
}

} // namespace kyPageOrigins
