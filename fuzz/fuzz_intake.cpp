// SPDX-License-Identifier: MIT
// A request into intake: the input's first line becomes the query string of a GET request line from
// 127.0.0.1, sent to the listener that feeds the command server. Only bytes a request line cannot carry
// at all are escaped; everything else (raw UTF-8 or not, '#', stray '%' and '&') reaches the server as
// sent. Each further line is a header a page's browser sends: its first byte picks Host, Origin, Referer
// or Sec-Fetch-Site, the rest is the value. One input in two runs under a list of allowed origins; a
// Host that names another machine is refused with or without one.
#include "commandrig.h"
#include "fuzzruntime.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <cstdint>

namespace {

QByteArray requestTarget(const QByteArray &query)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray target("/?");
    for (const char byte : query) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c <= 0x20 || c == 0x7f) {
            target += '%';
            target += hex[c >> 4];
            target += hex[c & 15];
        } else {
            target += byte;
        }
    }
    return target;
}

const char *const headerNames[] = {"Host", "Origin", "Referer", "Sec-Fetch-Site"};

const QStringList &allowedOrigins()
{
    static const QStringList origins{QStringLiteral("http://127.0.0.1:8081"), QStringLiteral("https://app.example.com"),
                                     QStringLiteral("null")};
    return origins;
}

// 127.0.0.1 or localhost, with or without a port of up to five digits.
bool namesUs(const QByteArray &host)
{
    QByteArray name = host.trimmed().toLower();
    const int colon = name.lastIndexOf(':');
    if (colon >= 0) {
        const QByteArray port = name.mid(colon + 1);
        if (port.isEmpty() || port.size() > 5)
            return false;
        for (const char c : port) {
            if (c < '0' || c > '9')
                return false;
        }
        name.truncate(colon);
    }
    return name == "127.0.0.1" || name == "localhost";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static kyFuzz::CommandRig rig;
    const QList<QByteArray> lines = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)).split('\n');
    const unsigned hash = unsigned(qHashBits(data, size, 0));
    const bool hostHolds = hash % 4 == 0;
    const bool listSet = (hash >> 2) % 2 == 0;

    QByteArray headers;
    bool hostGiven = false, hostNamesUs = true, pageHeaders = false, allowedOriginOnly = true;
    int origins = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.isEmpty())
            continue;
        const int which = static_cast<unsigned char>(line.at(0)) % 4;
        // A value holds no line break: what is left of the line, without a carriage return.
        const QByteArray value = line.mid(1).replace('\r', "");
        headers += QByteArray(headerNames[which]) + ": " + value + "\r\n";
        if (which == 0) {
            hostGiven = true;
            hostNamesUs = hostNamesUs && namesUs(value);
        } else {
            pageHeaders = true;
            if (which == 1)
                ++origins;
            if (which != 1 || !allowedOrigins().contains(QString::fromLatin1(value)))
                allowedOriginOnly = false;
        }
    }
    if (!hostGiven)
        headers += "Host: 127.0.0.1\r\n";

    rig.setAllowedOrigins(listSet ? allowedOrigins() : QStringList());
    const int commandsBefore = rig.hostCommands();
    const QByteArray request = "GET " + requestTarget(lines.first()) + " HTTP/1.1\r\n" + headers + "\r\n";
    const QByteArray raw = rig.exchange(request, hostHolds);
    if (raw.isEmpty())
        return 0;
    const QByteArray text = kyFuzz::checkedAnswerText(raw, true);
    const bool refused = kyFuzz::isPlainRefusal(text);
    if (refused && text != "no support page origin")
        kyFuzz::fail("a loopback GET was refused", raw.left(512));
    // With or without a list, a Host naming another machine is refused, and only then without one.
    if (!refused && !hostNamesUs)
        kyFuzz::fail("a request whose Host names another machine was served", request.left(512));
    if (refused && !listSet && hostNamesUs)
        kyFuzz::fail("a request naming us was refused without a list", request.left(512));
    if (refused && rig.hostCommands() != commandsBefore)
        kyFuzz::fail("a refused page's command reached the host", request.left(512));
    // Whatever the list: a local program that names us, or a page of an allowed origin, is served.
    if (refused && hostNamesUs && (!pageHeaders || (allowedOriginOnly && origins == 1)))
        kyFuzz::fail("an allowed request was refused", request.left(512));
    return 0;
}
