// SPDX-License-Identifier: MIT
#include "httpclient.h"

#include <QtCore/QUrl>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QTest>

// Talks to a local server over a raw TCP socket, builds GET and POST requests and takes the
// answers apart. The two handlers connected here fill bytes and set closed while the event loop
// runs, and the waits poll those fields. exchange() connects, sends, waits for the close and
// returns what came; parseAnswer() and decodeBody() then turn that into text. Nothing resets bytes
// or closed, so a client is good for one connection.
RawClient::RawClient()
{
    QObject::connect(&sock, &QTcpSocket::readyRead, [this] { bytes += sock.readAll(); });
    QObject::connect(&sock, &QTcpSocket::disconnected, [this] {
        // Takes what is still buffered before closed is set, so that waitForClose() returns with
        // the answer complete.
        if (sock.isOpen())
            bytes += sock.readAll();
        closed = true;
    });
}

RawClient::~RawClient()
{
    // bytes is destroyed before sock, so a disconnected signal from the socket's own destructor
    // would reach a handler whose bytes is gone. Aborting here raises it while both still exist.
    sock.abort();
}

bool RawClient::connectTo(quint16 port, const QHostAddress &bindAddress)
{
    // Loopback only: no proxy to ask for, nor a system proxy library's thread to start for it.
    sock.setProxy(QNetworkProxy::NoProxy);
    if (!bindAddress.isNull() && !sock.bind(bindAddress))
        return false;
    sock.connectToHost(QHostAddress::LocalHost, port);
    return QTest::qWaitFor([this] { return sock.state() == QAbstractSocket::ConnectedState; }, 10000);
}

void RawClient::send(const QByteArray &data)
{
    sock.write(data);
    sock.flush();
}

bool RawClient::waitForBytes(int count, int timeoutMs)
{
    // A close ends the wait early; the second size check tells that apart from enough bytes.
    return QTest::qWaitFor([this, count] { return bytes.size() >= count || closed; }, timeoutMs)
        && bytes.size() >= count;
}

bool RawClient::waitForClose(int timeoutMs)
{
    return QTest::qWaitFor([this] { return closed; }, timeoutMs);
}

bool RawClient::staysQuiet(int forMs)
{
    QTest::qWait(forMs);
    return bytes.isEmpty() && !closed;
}

void RawClient::close()
{
    sock.abort();
}

QByteArray HttpAnswer::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

HttpAnswer parseAnswer(const QByteArray &raw)
{
    HttpAnswer answer;
    const int end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> lines = raw.left(end).split('\n');
    answer.statusLine = lines.value(0).trimmed();
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        answer.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    answer.body = raw.mid(end + 4);
    answer.valid = true;
    return answer;
}

namespace {
QByteArray query(const QByteArray &command, const QByteArray &callback, bool withParams)
{
    QByteArray q = "/?";
    // Base64 can hold plus, slash and equals, so it is escaped: YQ== goes out as YQ%3D%3D.
    if (withParams)
        q += "params=" + QUrl::toPercentEncoding(QString::fromLatin1(command.toBase64()));
    if (!callback.isEmpty())
        q += (withParams ? "&" : "") + QByteArray("callback=") + QUrl::toPercentEncoding(QString::fromUtf8(callback));
    return q;
}
} // namespace

QByteArray pageGet(const QByteArray &command, const QByteArray &callback)
{
    return "GET " + query(command, callback, true) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

QByteArray pagePost(const QByteArray &command, const QByteArray &callback)
{
    const QByteArray body = command.toBase64();
    return "POST " + query(command, callback, false) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
         + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray decodeBody(const QByteArray &body, const QByteArray &callback)
{
    QByteArray inner = body;
    if (!callback.isEmpty()) {
        const QByteArray prefix = callback + "('";
        if (!inner.startsWith(prefix) || !inner.endsWith("')"))
            return QByteArray("<not wrapped>");
        // For callback cb, cb('YQ==') is 10 bytes: less the prefix of 4 and the ending of 2, YQ==
        // remains.
        inner = inner.mid(prefix.size(), inner.size() - prefix.size() - 2);
    }
    return QByteArray::fromBase64(inner);
}

QByteArray exchange(quint16 port, const QByteArray &request, int timeoutMs)
{
    RawClient client;
    if (!client.connectTo(port))
        return QByteArray();
    client.send(request);
    // The close marks the end of the answer, so a connection left open gives an empty result even
    // if bytes came.
    if (!client.waitForClose(timeoutMs))
        return QByteArray();
    return client.received();
}
