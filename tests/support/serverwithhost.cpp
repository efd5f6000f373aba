// SPDX-License-Identifier: MIT
#include "serverwithhost.h"

#include "httpserverfactory.h"

// Builds, starts and tears down a server with its test host; createServer() must come before
// startServer(), which uses its server.
void ServerWithHost::createServer()
{
    server = HttpServerFactory::create(10);
    host = std::make_unique<TestHost>(*server);
}

bool ServerWithHost::startServer()
{
    server->start();
    port = server->listeningPort();
    return port != 0;
}

void ServerWithHost::closeServer()
{
    host.reset();
    server.reset();
}
