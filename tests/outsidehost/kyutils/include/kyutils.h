// SPDX-License-Identifier: MIT
#pragma once
// A host's own utility singleton, written from kylocalserve's published kyutils.h: the members the
// library reads first, in its order, with its types; anything of the host's own would follow them.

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

    QString path;
    std::atomic<bool> changed{false};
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
