// SPDX-License-Identifier: MIT
#include "headrefusal_p.h"

#include "pageorigins_p.h"
#include "qhttprequest.h"

namespace kyHeadRefusal {

bool refused(const QHttpRequest &req, bool originListSet, const QStringList &allowedKeys)
{
    static const QString loopback = QStringLiteral("127.0.0.1");
    if (req.remoteAddress() != loopback)
        return true;
    if (!req.everyHeaderValue("host", kyPageOrigins::namesLoopback, nullptr))
        return true;
    return originListSet && !kyPageOrigins::refusal(allowedKeys, req.headers()).isEmpty();
}

} // namespace kyHeadRefusal
