// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API.

#include <QtCore/QHash>
#include <QtCore/QString>

// Reason phrases by status code, for the status line. Filled by every listener's constructor.
extern QHash<int, QString> statusReasons;

void fillStatusReasons();
