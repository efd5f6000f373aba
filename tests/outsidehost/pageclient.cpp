// SPDX-License-Identifier: MIT
#include "pageclient.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>

namespace {
// Sends one GET over a socket and gathers whatever comes back into m_received. A complete body of
// declared length, a disconnect or a socket error each set m_finished. Nothing moves until the
// event loop turns, so a caller sends, waits in runUntil for finished(), then reads answer().
const QByteArray callbackName = "cb";
}

PageClient::PageClient(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        m_received += m_socket.readAll();
        // A server that keeps the connection open tells the body's length instead.
        const int split = m_received.indexOf("\r\n\r\n");
        if (split < 0)
            return;
        const QList<QByteArray> lines = m_received.left(split).split('\n');
        for (const QByteArray &line : lines) {
            const int colon = line.indexOf(':');
            // The blank line takes 4 bytes, so 100 bytes received with split at 60 hold 36 of the
            // body: Content-Length 36 finishes, 37 waits for the next readyRead.
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length"
                && m_received.size() - split - 4 >= line.mid(colon + 1).trimmed().toInt()) {
                m_finished = true;
                m_socket.abort();
            }
        }
    });
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        m_received += m_socket.readAll();
        m_finished = true;
    });
    // A refused connection ends here too, so finished() does not mean success; answer() is then an
    // empty object.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        m_received += m_socket.readAll();
        m_finished = true;
    });
}

void PageClient::sendCommand(quint16 port, const QJsonObject &command)
{
    // Base64 may hold +, / and =, which have meanings of their own in a query, hence the
    // percent-encoding: {} becomes e30= and travels as e30%3D.
    const QByteArray params = QJsonDocument(command).toJson(QJsonDocument::Compact).toBase64();
    send(port, "GET /?params=" + QUrl::toPercentEncoding(QString::fromLatin1(params)) + "&callback=" + callbackName
                   + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

void PageClient::sendGet(quint16 port, const QByteArray &path)
{
    send(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

void PageClient::send(quint16 port, const QByteArray &request)
{
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // The socket buffers this until the connection is up.
    m_socket.write(request);
}

QByteArray PageClient::body() const
{
    const int split = m_received.indexOf("\r\n\r\n");
    return split < 0 ? QByteArray() : m_received.mid(split + 4);
}

QJsonObject PageClient::answer() const
{
    QByteArray inner = body();
    const QByteArray prefix = callbackName + "('";
    if (!inner.startsWith(prefix) || !inner.endsWith("')"))
        return QJsonObject();
    // For cb('e30=') this skips 4 bytes and drops the last 2, leaving e30=.
    inner = inner.mid(prefix.size(), inner.size() - prefix.size() - 2);
    return QJsonDocument::fromJson(QByteArray::fromBase64(inner)).object();
}

bool runUntil(const std::function<bool()> &done, int deadlineMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(10);
    const QDeadlineTimer deadline(deadlineMs);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    look.start();
    loop.exec();
    // Asked once more, so a condition met right at the deadline still counts.
    return done();
}
