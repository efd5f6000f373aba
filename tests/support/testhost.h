// SPDX-License-Identifier: MIT
#pragma once
// A host for tests: records every forwarded command and answers at once, or holds the answers.
#include "httpserver.h"

#include <QtCore/QList>
#include <QtCore/QMetaObject>

class TestHost : public QObject
{
    Q_OBJECT

public:
    struct Command
    {
        QVariantMap varsResMap;
        QByteArray json;
        QHttpResponse *resp;
    };

    explicit TestHost(HttpServer &server)
        : server(server)
    {
        connect(&server, &HttpServer::MainTaskRequseSignal, this, &TestHost::onCommand);
    }

    // What the host answers; by default a fixed object that says it came from the host.
    QByteArray reply = QByteArrayLiteral("{\"from\":\"host\"}");
    bool hold = false;
    QList<Command> received;

    void answer(const QByteArray &text, QHttpResponse *resp)
    {
        QMetaObject::invokeMethod(&server, "MainTaskResponseSlot", Qt::DirectConnection,
                                  Q_ARG(QByteArray, text), Q_ARG(QHttpResponse *, resp));
    }

private Q_SLOTS:
    void onCommand(const QVariantMap &varsResMap, const QByteArray &json, QHttpResponse *resp)
    {
        received.append({varsResMap, json, resp});
        if (!hold)
            answer(reply, resp);
    }

private:
    HttpServer &server;
};
