// SPDX-License-Identifier: MIT
#pragma once
#include "monitorreqstru.h"
#include "qhttpresponse.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

class HttpServer;

/*!
    \file kymonitorthreadobj.h
    Not for hosts: the folder-watch worker, installed only because HttpServer holds it by value.
*/

/*!
    \class kyMonitorThreadObj
    Not for hosts: answers queued folder watches from a thread of its own.

    One watch at a time: it polls the host's change flag and answers on a change, on time-out, or when
    a watch with a greater task id takes over. The command server owns the one worker and its thread.
    The class is not exported: a host can neither make one nor reach the one the command server holds;
    its header is installed only because HttpServer holds the worker by value.
*/
class kyMonitorThreadObj : public QObject
{
    Q_OBJECT

public:
    /*! The time between two looks at the change flag, in milliseconds. */
    static constexpr int defaultSleepInterval = 2000;
    /*! The looks at the flag before a watch times out: about four minutes. */
    static constexpr int pollsBeforeTimeout = 120;

    /*!
        Makes the worker of server, to be moved to its own thread.

        sleepInterval is for the library's tests, which cannot wait four minutes for a time-out.
    */
    explicit kyMonitorThreadObj(HttpServer *server, QObject *parent = nullptr,
                                int sleepInterval = defaultSleepInterval);
    /*! Destroyed by the command server once the worker's thread has ended. */
    ~kyMonitorThreadObj() override;

    /*! From the server's thread: the loop ends at its next look at the flag; nothing more is answered. */
    void stopMonitor();
    /*! Whether the worker's loop runs; from any thread. */
    bool isRunning() const { return running.load(); }

    /*!
        From the server's thread, after a request is queued: the worker takes it at once instead of at
        the end of its sleep.

        Called with nothing queued, it only makes the worker look at an empty queue.
    */
    void requestQueued();

    /*! The length a sleep observer is told for a sleep that lasts until a request is queued or the worker stops. */
    static constexpr int untilWoken = -1;
    /*! Told the number and the length in ms of each sleep as it begins. */
    using SleepObserver = std::function<void(int sleepNumber, int sleepMs)>;
    /*!
        For the library's tests: observer is told of each sleep as it begins, in the worker's thread,
        with no lock held.

        Counting starts with the observer: the first sleep it is told of is number 1. Set it while idle.
    */
    void setSleepObserver(SleepObserver observer);

Q_SIGNALS:
    /*! Emitted in the worker's thread with a watch's answer, its page's key and its ticket; the emission waits until the server thread has delivered it. */
    void monitorEndSignal(QByteArray, QHttpResponse *, quint64 ticket);

public Q_SLOTS:
    /*! The worker's loop: runs in its thread until stopMonitor(). */
    void starteRun();

private:
    using Clock = std::chrono::steady_clock;

    void takeQueuedRequests(monitorReqStru &current, bool &justBecameCurrent);
    void sendMonitorResult(monitorReqStru &req, const QString &error, int code);
    // Tells the observer; returns when the sleep ends, or nullopt for a sleep without end.
    std::optional<Clock::time_point> beginSleep(bool timed);
    // True when woken by a queued request or the stop, false when the deadline came first.
    bool waitForQueue(const std::optional<Clock::time_point> &deadline);

    std::atomic<bool> stopRequested{false};
    std::atomic<int> sleepInterval;
    int remainingPolls = 0;
    HttpServer *server;
    QString lastTaskId;
    // Our own copies, never a function's static: the instance is created with new by the first
    // getInstance() and never deleted. Its folder-watch thread is stopped and joined by a Qt post routine
    // when the application object is destroyed; a host that ends its process without destroying it leaves
    // the thread to the operating system, and this worker may then still run while statics are destroyed.
    const QString taskIdKey;
    const QString codeKey;
    const QString errorKey;
    std::atomic<bool> running{false};
    // A stop or a queued request wakes the worker instead of waiting out the whole interval.
    mutable std::mutex sleepMutex;
    mutable std::condition_variable sleepWake;
    bool queueNotified = false;
    SleepObserver sleepObserver;
    int sleepsBegun = 0;
};
