// SPDX-License-Identifier: MIT
#pragma once
// A few internals the tests must observe or set: the message being parsed, whether it completed, a
// repeated collectBody(), how much of a body was read, and time-outs short enough to wait for. Nothing
// public exposes them.
#include <QtCore/QtGlobal>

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
// The bound within which the socket must take some of an answer's bytes, for this connection.
void setSendTimeout(QHttpConnection *connection, std::chrono::milliseconds timeout);
// Whether the connection times an answer whose bytes still wait for the socket.
bool isSendTimed(const QHttpConnection *connection);
// The body bytes the connection has read of its current message, kept or dropped.
qint64 bodyBytesReadBy(const QHttpConnection *connection);
