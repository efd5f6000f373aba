// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QVariantMap>

class QHttpResponse;

// One queued folder-watch request. resp is the key of the waiting page, never a handle to it.
struct monitorReqStru
{
    QVariantMap resMap;
    QByteArray path;
    QHttpResponse *resp = nullptr;
    // Tells this watch from an earlier one whose response had the same address.
    quint64 ticket = 0;

    void clear()
    {
        resMap.clear();
        path.clear();
        resp = nullptr;
        ticket = 0;
    }
};
