// SPDX-License-Identifier: MIT
#pragma once
// A few internals the tests must observe or set: the message being parsed, whether it completed, a
// repeated collectBody(), and a head time-out short enough to wait for. Nothing public exposes them.
#include <chrono>

class QHttpConnection;
class QHttpRequest;

// The request of the message the connection is parsing now, null before the first byte of one
// (or for a null connection).
QHttpRequest *currentRequestOf(const QHttpConnection *connection);
bool isComplete(const QHttpRequest *request);
void collectBodyAgain(QHttpRequest *request);
// The bound within which a request's head must be complete, for this connection, from now on.
void setHeadTimeout(QHttpConnection *connection, std::chrono::milliseconds timeout);
