// SPDX-License-Identifier: MIT
#pragma once
// A command server started as a host starts it, a host that echoes task ids, and the checks the
// robustness tests share: what is left of pages that are gone, and what an answer says.
#include "httpserverfactory.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>

#include <memory>

// Answers {"code":0,"error":"ok","task_id":T} through the server's answer slot, at once, on the next
// turn of the event loop, or only when asked to.
class EchoHost
{
public:
    enum class Mode { AtOnce, NextTurn, Hold };

    explicit EchoHost(HttpServer &server);

    void answerHeld();
    int heldCount() const { return int(held.size()); }
    int commandsSeen() const { return seen; }

    Mode mode = Mode::AtOnce;

private:
    void answer(const QVariantMap &vars, QHttpResponse *resp, Qt::ConnectionType type);

    HttpServer &server;
    QObject context;
    QList<QPair<QVariantMap, QHttpResponse *>> held;
    int seen = 0;
};

class RobustServer
{
public:
    // Starts on the first free port of the range (port() is 0 if none came free within a minute); a short monitor interval keeps watch tests quick.
    explicit RobustServer(int monitorInterval = 20);

    quint16 port() const { return server->listeningPort(); }
    HttpServer &get() { return *server; }
    EchoHost &host() { return *echo; }

    // Connections and sockets the listeners still hold.
    int connectionsLeft() const;
    // True once nothing of any page is left: no connection, no socket, no pending answer.
    bool waitUntilClean(int timeoutMs = 20000) const;

private:
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<EchoHost> echo;
};

// The command text of a page's command.
QByteArray commandText(const QString &function, const QString &taskId, const QJsonObject &data = QJsonObject());

// The answer JSON behind a raw HTTP answer; an empty object when it is not one.
QJsonObject answerObject(const QByteArray &raw);

// Asks for as many descriptors as the hard limit allows, at least wanted; false when that is too few.
bool raiseFileLimit(long wanted);
