#pragma once
// The host's utility singleton: what the library reads of the signed-in account, and the folder watch.

#include "kyhost_export.h"

#include <QtCore/QMutex>
#include <QtCore/QString>

#include <atomic>

// The folder the monitor wants watched, and whether its content changed since.
class KYHOST_EXPORT kyPathWatch
{
public:
    void setPath(const QString &path);
    QString getPath() const;

    // Set by the host's watcher, read and cleared by the monitor thread without the mutex.
    std::atomic<bool> changed{false};

private:
    QString path;
    mutable QMutex mutex;
};

class KYHOST_EXPORT kyUtils
{
public:
    static kyUtils &getInstance();

    // The host's most recent local-server task, as text.
    QString GetRecentLocalServTask();
    // Stand-in only: the host records the task it is handling.
    void setRecentLocalServTask(const QString &task);

    // Written by the host in the server thread; read there by the library without a lock.
    QString accountName;
    QString curRootPath;

    kyPathWatch pathWatch;

private:
    kyUtils() = default;
    Q_DISABLE_COPY(kyUtils)

    QString recentTask;
    QMutex recentTaskMutex;
};
