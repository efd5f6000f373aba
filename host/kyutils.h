// SPDX-License-Identifier: MIT
#pragma once
// The stand-in for the host's utility singleton: the published declaration (contract/kyutils.h), members
// in its order, and after them what the reference host's watcher needs besides. The library reads the
// published members at fixed places; nothing of the stand-in's own comes before them.

#include "kylocalserve_host_export.h"

#include <QtCore/QMutex>
#include <QtCore/QString>

#include <atomic>
#include <string>

class QObject;

// The folder the monitor wants watched, and whether its content changed since.
class KYLOCALSERVE_KYUTILS_EXPORT kyPathWatch
{
public:
    void setPath(const QString &path);
    QString getPath() const;

    // Guarded by mutex.
    QString path;
    // Set by the host's watcher, read and cleared by the monitor thread without the mutex.
    std::atomic<bool> changed{false};
    mutable QMutex mutex;

    // Stand-in only from here on: the host's watcher side. It lives in a thread of its own choosing,
    // while paths are stored from the monitor's thread.

    // After every setPath, receiver's method `member` (a slot or invokable taking no arguments, by name)
    // is invoked queued, in receiver's thread. Set nullptr before the receiver is destroyed: once that
    // call returns, nothing more is queued to it.
    void setWatcher(QObject *receiver, const char *member);

    // The folder to keep watching: the path stored now or, while none is, the last one stored. After a
    // reported change the monitor stores an empty path, and the page's next watch comes a moment later.
    QString folderToWatch() const;

    // The watcher saw content change under folder, a path it had from folderToWatch(). The flag is raised
    // only if that is the path stored now. While no path is stored, a change under the last one is kept
    // and raised as that same folder is stored again; storing another folder forgets it, and lowers a flag
    // raised here for a folder that is no longer the one stored.
    void reportChange(const QString &folder);

private:
    QString lastFolder;
    // The folder this class raised `changed` for; empty when it did not, or when it was answered since.
    QString raisedFor;
    bool changeKept = false;

    QObject *receiver = nullptr;
    // Copied whole by each setPath: no shared data between the threads.
    std::string member;
    // Notifications being queued right now, outside the mutex.
    int notifying = 0;
};

class KYLOCALSERVE_KYUTILS_EXPORT kyUtils
{
public:
    static kyUtils &getInstance();

    // The host's most recent local-server task, as text.
    QString GetRecentLocalServTask();

    // Written by the host in the server thread; read there by the library without a lock.
    QString accountName;
    QString curRootPath;

    kyPathWatch pathWatch;

    // Stand-in only from here on: the host records the task it is handling.
    void setRecentLocalServTask(const QString &task);

private:
    kyUtils() = default;
    Q_DISABLE_COPY(kyUtils)

    QString recentTask;
    QMutex recentTaskMutex;
};
