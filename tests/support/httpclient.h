// SPDX-License-Identifier: MIT
#pragma once
// A raw loopback client for tests. The server under test runs in the same thread, so every wait here
// spins the event loop instead of blocking on the socket.
#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

class RawClient
{
public:
    RawClient();
    ~RawClient();

    // bindAddress picks the client's own address, e.g. 127.0.0.2 to be another peer.
    bool connectTo(quint16 port, const QHostAddress &bindAddress = QHostAddress());
    void send(const QByteArray &bytes);
    bool waitForBytes(int count, int timeoutMs = 10000);
    bool waitForClose(int timeoutMs = 10000);
    // Waits a while and tells whether anything arrived or the server closed meanwhile.
    bool staysQuiet(int forMs);
    void close();

    QByteArray received() const { return bytes; }
    bool closedByServer() const { return closed; }
    QTcpSocket &socket() { return sock; }

private:
    QTcpSocket sock;
    QByteArray bytes;
    bool closed = false;
};

struct HttpAnswer
{
    QByteArray statusLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool valid = false;

    QByteArray header(const QByteArray &name) const;
};

HttpAnswer parseAnswer(const QByteArray &raw);

// A page's GET: params is the base64 of command, callback optional.
QByteArray pageGet(const QByteArray &command, const QByteArray &callback = QByteArray());
QByteArray pagePost(const QByteArray &command, const QByteArray &callback = QByteArray());

// The answer text behind a body: the callback wrapper removed and the base64 decoded.
QByteArray decodeBody(const QByteArray &body, const QByteArray &callback = QByteArray());

// One request, the whole answer back; empty when nothing complete came back in time.
QByteArray exchange(quint16 port, const QByteArray &request, int timeoutMs = 10000);
