// SPDX-License-Identifier: MIT
#pragma once
// A command server as a host runs it, reached through a real loopback socket: an HttpServer with a
// short monitor interval, a listener on a port of the system's choosing (never one of the range other
// programs probe), and a host that answers its commands at once or only after the page vanished.
#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <memory>

class HttpServer;
class QHttpServer;
class QHttpResponse;
class QObject;

namespace kyFuzz {

class FuzzHost;

class CommandRig
{
public:
    CommandRig();
    ~CommandRig();

    // Sends one request on a fresh connection and returns what came back before the server closed, or
    // an empty array when the answer is held (by the host or a folder watch) or never comes. The page
    // then vanishes, and the rig checks that the server kept nothing of it. hostHolds makes the host
    // answer only after the page is gone.
    QByteArray exchange(const QByteArray &request, bool hostHolds);

    // The page origins the server serves from the next exchange on; kept across rebuilds.
    void setAllowedOrigins(const QStringList &origins);
    // How many commands have reached the host so far.
    int hostCommands() const;

private:
    void build();
    void tearDown();
    int connectClient();
    void checkNothingLeft(const char *when);

    std::unique_ptr<HttpServer> server;
    std::unique_ptr<QHttpServer> listener;
    std::unique_ptr<FuzzHost> host;
    quint16 port = 0;
    QStringList allowedOrigins;
    int commandsOfEarlierHosts = 0;
    int requestsSeen = 0;
    bool exitAsked = false;
};

// Checks what every answer has in common. Returns the answer text behind the body.
QByteArray checkedAnswerText(const QByteArray &raw, bool callbackAllowed);

// True when text is one of the plain-text refusals rather than a JSON answer.
bool isPlainRefusal(const QByteArray &text);

} // namespace kyFuzz
