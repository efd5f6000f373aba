// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QMap>
#include <QtCore/QString>

// Ordered on purpose: header lines leave in ascending order of name, the same on every run.
typedef QMap<QString, QString> HeaderHash;
