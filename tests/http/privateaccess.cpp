#include "privateaccess.h"

#include "qhttpconnection_p.h"
#include "qhttprequest.h"

namespace {

// An explicit instantiation may name private members; the friend it defines hands the pointer out.
template <typename Tag, typename Tag::type Member>
struct Expose
{
    friend typename Tag::type exposed(Tag) { return Member; }
};

struct ConnectionRequest
{
    using type = QPointer<QHttpRequest> QHttpConnection::*;
    friend type exposed(ConnectionRequest);
};
struct RequestComplete
{
    using type = bool QHttpRequest::*;
    friend type exposed(RequestComplete);
};
struct RequestCollectBody
{
    using type = void (QHttpRequest::*)();
    friend type exposed(RequestCollectBody);
};

} // namespace

template struct Expose<ConnectionRequest, &QHttpConnection::m_request>;
template struct Expose<RequestComplete, &QHttpRequest::m_complete>;
template struct Expose<RequestCollectBody, &QHttpRequest::collectBody>;

QHttpRequest *currentRequestOf(const QHttpConnection *connection)
{
    return connection ? (connection->*exposed(ConnectionRequest())).data() : nullptr;
}

bool isComplete(const QHttpRequest *request)
{
    return request->*exposed(RequestComplete());
}

void collectBodyAgain(QHttpRequest *request)
{
    (request->*exposed(RequestCollectBody()))();
}
