// SPDX-License-Identifier: MIT
#pragma once
// A host's own utility singleton. kylocalserve reads accountName, curRootPath and pathWatch.changed
// directly, so these members keep the order and types of the declaration the library was built with.

#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/qglobal.h>

#include <atomic>

#if defined(OUTSIDE_KYUTILS_BUILDING)
#  define OUTSIDE_KYUTILS_EXPORT Q_DECL_EXPORT
#else
#  define OUTSIDE_KYUTILS_EXPORT Q_DECL_IMPORT
#endif

class OUTSIDE_KYUTILS_EXPORT kyPathWatch
{
public:
    void setPath(const QString &path);
    QString getPath() const;

    std::atomic<bool> changed{false};

private:
    QString path;
    mutable QMutex mutex;
};

class OUTSIDE_KYUTILS_EXPORT kyUtils
{
public:
    static kyUtils &getInstance();

    QString GetRecentLocalServTask();

    QString accountName;
    QString curRootPath;

    kyPathWatch pathWatch;

private:
    kyUtils() = default;
    Q_DISABLE_COPY(kyUtils)
};
