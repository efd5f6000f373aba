// SPDX-License-Identifier: MIT
// The host's list of page origins and the test intake makes with it: the Host header against DNS
// rebinding, then Origin, or Referer where a browser sends no Origin.
#include "pageorigins_p.h"

#include <QtCore/QUrl>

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

// After a rebinding the browser still connects to us, but names the attacker's host: only the loopback
// names pass, with any port.
bool namesLoopback(const QString &host)
{
    QString name = host;
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const QString port = host.mid(colon + 1);
        if (port.isEmpty() || port.size() > 5)
            return false;
        for (const QChar c : port) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        name = host.left(colon);
    }
    return name == QLatin1String("127.0.0.1") || name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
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

QByteArray refusal(const QStringList &allowedKeys, const HeaderHash &headers)
{
    const auto allows = [&allowedKeys](const QString &k) { return !k.isEmpty() && allowedKeys.contains(k); };

    // What the log calls the page, and whether it may be served: its Origin as sent; without one, the
    // origin of its Referer; without either, a program that is no browser page, unless it sends the
    // browsers' Sec-Fetch-Site (a page whose browser withholds both).
    QByteArray named = QByteArrayLiteral("(none)");
    bool allowed = false;
    const auto origin = headers.constFind(QStringLiteral("origin"));
    const auto referer = headers.constFind(QStringLiteral("referer"));
    if (origin != headers.constEnd()) {
        named = shown(origin.value());
        // Browsers write Origin in the compared form already.
        allowed = allowedKeys.contains(origin.value()) || allows(key(origin.value()));
    } else if (referer != headers.constEnd()) {
        // "null" is an origin only where a browser writes it, in Origin.
        const QString k = refererOrigin(allowedKeys, referer.value());
        if (!k.isEmpty() && k != nullOrigin()) {
            named = shown(k);
            allowed = allows(k);
        }
    } else {
        allowed = !headers.contains(QStringLiteral("sec-fetch-site"));
    }

    // HTTP/1.0 may send no Host; a present one must name us.
    const auto host = headers.constFind(QStringLiteral("host"));
    if (host != headers.constEnd() && !namesLoopback(host.value().trimmed()))
        return "no support req for host:" + shown(host.value()) + " from origin:" + named;
    if (!allowed)
        return "no support req from origin:" + named;
    return QByteArray();
}

} // namespace kyPageOrigins
