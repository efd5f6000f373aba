// SPDX-License-Identifier: MIT
// A host's kyutils at its smallest, written from the published declaration, as the host guide's build
// snippets have it: no account, no root path, no recent task.
#include <kyutils.h>

#include <QtCore/QMutexLocker>

void kyPathWatch::setPath(const QString &newPath)
{
    const QMutexLocker lock(&mutex);
    path = newPath;
}

QString kyPathWatch::getPath() const
{
    const QMutexLocker lock(&mutex);
    return path;
}

kyUtils &kyUtils::getInstance()
{
    // Never destroyed: the library may still read it while the process's statics go.
    static kyUtils *const instance = new kyUtils;
    return *instance;
}

QString kyUtils::GetRecentLocalServTask()
{
    return QString();
}
