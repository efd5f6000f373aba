// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QVariantMap>

class QHttpResponse;

/*!
    \file monitorreqstru.h
    One queued folder watch, as the command server hands it to its worker.
*/

/*!
    \struct monitorReqStru
    Not for hosts: one queued folder-watch request, copied by value between the command server and its worker.

    Installed because HttpServer::getNextMoitorReq() takes one. resp is the key of the waiting page,
    never a handle to it.
*/
struct monitorReqStru
{
    /*! The answer begun for the page: its "task_id". */
    QVariantMap resMap;
    /*! The folder to watch, as UTF-8, with '/' separators and a final '/'. */
    QByteArray path;
    /*! The key of the page waiting for the answer; never called through. */
    QHttpResponse *resp = nullptr;
    /*! Tells this watch from an earlier one whose response had the same address. */
    quint64 ticket = 0;

    /*! Empties every member. */
    void clear()
    {
        resMap.clear();
        path.clear();
        resp = nullptr;
        ticket = 0;
    }
};
