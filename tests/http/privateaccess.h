#pragma once
// A few internals the tests must observe before a request is handed out: the message being parsed,
// whether it completed, and a repeated collectBody(). Nothing public exposes them.
class QHttpConnection;
class QHttpRequest;

// The request of the message the connection is parsing now, null before the first byte of one
// (or for a null connection).
QHttpRequest *currentRequestOf(const QHttpConnection *connection);
bool isComplete(const QHttpRequest *request);
void collectBodyAgain(QHttpRequest *request);
