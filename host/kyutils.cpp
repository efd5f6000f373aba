// SPDX-License-Identifier: MIT
#include "kyutils.h"

#include <QtCore/QMetaObject>
#include <QtCore/QMutexLocker>
#include <QtCore/QObject>
#include <QtCore/QThread>

void kyPathWatch::setPath(const QString &newPath)
{
    QObject *target = nullptr;
    std::string call;
    {
        QMutexLocker lock(&mutex);
        if (newPath.isEmpty()) {
            // A change was just answered: whatever happens from now on is news to the page.
            changeKept = false;
            raisedFor.clear();
        } else {
            // Decided here, before the monitor looks at the flag for the watch that stores this path.
            if (changeKept && newPath == lastFolder) {
                changed = true;
                raisedFor = newPath;
            } else if (!raisedFor.isEmpty() && raisedFor != newPath) {
                changed = false;
                raisedFor.clear();
            }
            changeKept = false;
            lastFolder = newPath;
        }
        path = newPath;
        if (receiver) {
            target = receiver;
            call = member;
            ++notifying;
        }
    }
    if (!target)
        return;
    // Outside the mutex, which is never held together with another lock; setWatcher waits for us instead.
    QMetaObject::invokeMethod(target, call.c_str(), Qt::QueuedConnection);
    QMutexLocker lock(&mutex);
    --notifying;
}

QString kyPathWatch::getPath() const
{
    QMutexLocker lock(&mutex);
    return path;
}

void kyPathWatch::setWatcher(QObject *newReceiver, const char *newMember)
{
    QMutexLocker lock(&mutex);
    receiver = nullptr;
    member.clear();
    // Queuing an event takes microseconds and waits on nobody, so this wait is short and closes no cycle.
    while (notifying > 0) {
        lock.unlock();
        QThread::yieldCurrentThread();
        lock.relock();
    }
    if (newReceiver && newMember) {
        receiver = newReceiver;
        member = newMember;
    }
}

QString kyPathWatch::folderToWatch() const
{
    QMutexLocker lock(&mutex);
    return path.isEmpty() ? lastFolder : path;
}

void kyPathWatch::reportChange(const QString &folder)
{
    QMutexLocker lock(&mutex);
    if (folder.isEmpty())
        return;
    if (!path.isEmpty()) {
        // Events of a folder the watcher has not yet left belong to nobody now.
        if (folder == path) {
            changed = true;
            raisedFor = path;
        }
    } else if (folder == lastFolder) {
        changeKept = true;
    }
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
