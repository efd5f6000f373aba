#include "privateaccess.h"

#include "qhttpconnection_p.h"
#include "qhttprequest.h"

// Befriended by the connection and the request for exactly these three looks inside.
struct QHttpTestAccess
{
    static QHttpRequest *currentRequest(const QHttpConnection *connection) { return connection->m_request.data(); }
    static bool complete(const QHttpRequest *request) { return request->m_complete; }
    static void collectBody(QHttpRequest *request) { request->collectBody(); }
};

QHttpRequest *currentRequestOf(const QHttpConnection *connection)
{
    return connection ? QHttpTestAccess::currentRequest(connection) : nullptr;
}

bool isComplete(const QHttpRequest *request)
{
    return QHttpTestAccess::complete(request);
}

void collectBodyAgain(QHttpRequest *request)
{
    QHttpTestAccess::collectBody(request);
}
