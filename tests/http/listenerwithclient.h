// SPDX-License-Identifier: MIT
#pragma once
// The fixture of the request, response and connection tests: a fresh listener and one raw client
// connected to it for every test function. A test class inherits it next to QObject, and its init()
// checks listenAndConnect() with QVERIFY, so that a failure is reported as that test function's.
#include "httpclient.h"
#include "servedlistener.h"

#include <memory>

class ListenerWithClient
{
protected:
    // False when the listener found no port or the client could not connect.
    bool listenAndConnect();
    void closeClientAndListener();

    std::unique_ptr<ServedListener> m_listener;
    std::unique_ptr<RawClient> m_client;
};
