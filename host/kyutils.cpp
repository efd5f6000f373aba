#include "kyutils.h"

#include <QtCore/QMutexLocker>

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
    QMutexLocker lock(&recentTaskMutex);
    return recentTask;
}

void kyUtils::setRecentLocalServTask(const QString &task)
{
    QMutexLocker lock(&recentTaskMutex);
    recentTask = task;
}
