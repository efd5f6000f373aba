// SPDX-License-Identifier: MIT
#pragma once
/*!
 * \file kyutils.h
 * \brief The host's utility singleton as kylocalserve reads it; the host's kyutils defines it.
 *
 * The library reads data members of these classes directly, at the places they have in this
 * declaration: a host's own kyUtils and kyPathWatch keep these members first, in this order, with these
 * types, and neither class has virtual functions. Members of the host's own may follow them. A host
 * built against the installed package is checked against the library's layout while it compiles.
 */

#include "kylocalserve_host_export.h"

#include <QtCore/QMutex>
#include <QtCore/QString>

#include <atomic>

/*!
 * \brief The folder the monitor worker wants watched, and whether its content changed since.
 */
class KYLOCALSERVE_KYUTILS_EXPORT kyPathWatch
{
public:
    /*!
     * \brief Stores the folder to watch (UTF-8 decoded), under mutex.
     *
     * Called by the library from the monitor thread: a folder when a watch starts, an empty path after
     * it has reported a change.
     */
    void setPath(const QString &path);

    /*!
     * \brief Returns a copy of the stored folder, under mutex.
     *
     * Called by the library from the monitor thread when it reports a change; the host's watcher may
     * call it from any thread.
     */
    QString getPath() const;

    /*! \brief The watched folder; the host's, reached by the library only through setPath() and getPath(). */
    QString path;

    /*!
     * \brief True once content under the watched folder changed.
     *
     * Set by the host's watcher from its own thread; polled every 2 seconds and cleared after a reported
     * change by the library's monitor thread, without the mutex.
     */
    std::atomic<bool> changed{false};

    /*! \brief Guards path; taken by setPath() and getPath(), never by the library itself. */
    mutable QMutex mutex;
};

/*!
 * \brief The host's process-wide utility singleton: the signed-in account and the folder watch.
 */
class KYLOCALSERVE_KYUTILS_EXPORT kyUtils
{
public:
    /*!
     * \brief The one instance, the same for every thread and alive while the library runs.
     *
     * Called by the library from the server thread and once from the monitor thread, which keeps the
     * reference.
     */
    static kyUtils &getInstance();

    /*!
     * \brief The host's most recent local-server task, as text.
     *
     * Called by the library from the server thread, for the busy answer ("recently_task").
     */
    QString GetRecentLocalServTask();

    /*!
     * \brief The signed-in account's name ("account_name" of the busy answer).
     *
     * Written by the host in the server thread; read there by the library, without a lock.
     */
    QString accountName;

    /*!
     * \brief The current local root path ("cur_root_path" of the busy answer).
     *
     * Written by the host in the server thread; read there by the library, without a lock.
     */
    QString curRootPath;

    /*! \brief The folder watch shared by the host's watcher and the library's monitor thread. */
    kyPathWatch pathWatch;
};
