// SPDX-License-Identifier: MIT
#pragma once
// What a page does, reduced to one request on a socket of its own, read until the server closes it.

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtNetwork/QTcpSocket>

#include <functional>

class PageClient : public QObject
{
    Q_OBJECT

public:
    explicit PageClient(QObject *parent = nullptr);

    // GET /?params=<base64 of command>&callback=cb
    void sendCommand(quint16 port, const QJsonObject &command);
    // Any request line and path, for servers that are not ours.
    void sendGet(quint16 port, const QByteArray &path);

    bool finished() const { return m_finished; }
    QByteArray received() const { return m_received; }
    QByteArray body() const;
    // The answer object of a command: callback and base64 removed.
    QJsonObject answer() const;

private:
    void send(quint16 port, const QByteArray &request);

    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_finished = false;
};

// Runs the event loop until done() holds or the deadline passes; the deadline only keeps a broken
// build from hanging, it is not a measurement.
bool runUntil(const std::function<bool()> &done, int deadlineMs = 60000);
