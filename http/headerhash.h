// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QMap>
#include <QtCore/QString>

/*!
    \file headerhash.h
    The map type of a response's header lines.
*/

/*!
    Header lines by name, as QHttpResponse keeps them: names as spelled, case-sensitive.

    Ordered on purpose: header lines leave in ascending order of name, the same on every run.
*/
typedef QMap<QString, QString> HeaderHash;
