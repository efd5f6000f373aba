// SPDX-License-Identifier: MIT
#include "listenerwithclient.h"

// Starts a fresh listener, connects a raw client to its port, and later destroys the client before
// the listener.
bool ListenerWithClient::listenAndConnect()
{
    m_listener.reset(new ServedListener);
    if (!m_listener->listen())
        return false;
    m_client.reset(new RawClient);
    return m_client->connectTo(m_listener->port());
}

void ListenerWithClient::closeClientAndListener()
{
    m_client.reset();
    m_listener.reset();
}
