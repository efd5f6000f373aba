// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QVariantMap>

class HttpServer;
class QHttpResponse;

// The host's side of the forwarded commands: sign in and out, the current user, the root folder and
// the machine's id. Every command is answered exactly once, in the server's thread.
class HostCommands : public QObject
{
    Q_OBJECT

public:
    HostCommands(HttpServer &server, int answerDelayMs, QObject *parent = nullptr);

    void handle(const QVariantMap &varsResMap, const QByteArray &byteJsonReq_in, QHttpResponse *resp);

    // The answer text for one command; kept apart from the delivery so it can be reasoned about alone.
    QByteArray answerFor(const QVariantMap &varsResMap, const QByteArray &command);

Q_SIGNALS:
    // Connected to the library's MainTaskResponseSlot, which is private to its interface.
    void answerReady(const QByteArray &byteJsonResponse, QHttpResponse *resp);

private:
    int answerDelayMs;
};
