// SPDX-License-Identifier: MIT
#include "headrefusal_p.h"

#include "pageorigins_p.h"
#include "qhttprequest.h"

namespace kyHeadRefusal {

bool refused(const QHttpRequest &req, bool peerUserChecked, bool originListSet, const QStringList &allowedKeys)
{
    static const QString loopback = QStringLiteral("127.0.0.1");
    if (req.remoteAddress() != loopback)
        return true;
    if (peerUserChecked && req.peerUser().owner != kyPeerUser::Owner::Host)
        return true;
    if (!req.everyHeaderValue("host", kyPageOrigins::namesLoopback, nullptr))
        return true;
    return originListSet && !kyPageOrigins::refusal(allowedKeys, req.headers()).isEmpty();
}

QHttpServer::BodyWanted bodyWanted(const bool &peerUserChecked, const QStringList &originList,
                                   const QStringList &originKeys)
{
    return [&peerUserChecked, &originList, &originKeys](const QHttpRequest &req) {
        return req.method() == QHttpRequest::HTTP_POST
            && !refused(req, peerUserChecked, !originList.isEmpty(), originKeys);
    };
}

} // namespace kyHeadRefusal
