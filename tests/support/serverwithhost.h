// SPDX-License-Identifier: MIT
#pragma once
// The fixture of the tests that talk to a running command server: a server of its own with a short
// monitor interval and a test host on its signal. A test class inherits it next to QObject, and its
// init() checks startServer() with QVERIFY, so that a failure is reported as that test function's.
#include "httpserver.h"
#include "testhost.h"

#include <memory>

class ServerWithHost
{
protected:
    // A new server and its host, not started yet: a test can set the server up first.
    void createServer();
    // Starts the server made by createServer(); false when it found no port to listen on.
    bool startServer();
    // The host goes first: it holds on to the server.
    void closeServer();

    std::unique_ptr<HttpServer> server;
    std::unique_ptr<TestHost> host;
    quint16 port = 0;
};
