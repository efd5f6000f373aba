// SPDX-License-Identifier: MIT
#include "kyutils.h"

#include <QtCore/QMutexLocker>

// Sets and reads the watched path under one mutex, so threads can share it, and keeps a single
// kyUtils built on first use.
void kyPathWatch::setPath(const QString &newPath)
{
    QMutexLocker lock(&mutex);
    path = newPath;
}

QString kyPathWatch::getPath() const
{
    QMutexLocker lock(&mutex);
    return path;
}

kyUtils &kyUtils::getInstance()
{
    static kyUtils instance;
    return instance;
}

QString kyUtils::GetRecentLocalServTask()
{
    return QStringLiteral("outside host task");
}
