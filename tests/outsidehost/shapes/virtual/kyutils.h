// SPDX-License-Identifier: MIT
#pragma once
// A host's own utility singleton as a real client's utility class often is: a virtual destructor, and
// members of its own before those kylocalserve reads. It is what a client's code looks like
// before it meets the library; the library must serve it or refuse it, never misread it.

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
    mutable QMutex mutex;
    QString path;
};

class OUTSIDE_KYUTILS_EXPORT kyUtils
{
public:
    static kyUtils &getInstance();
    virtual ~kyUtils() = default;

    QString GetRecentLocalServTask();

    QString clientVersion = QStringLiteral("7.1");
    int sessions = 0;

    QString accountName;
    QString curRootPath;

    kyPathWatch pathWatch;

private:
    kyUtils() = default;
    Q_DISABLE_COPY(kyUtils)
};
