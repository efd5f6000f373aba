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

// Answers queued folder watches from a thread of its own: one watch at a time, polling the host's
// change flag, answering on a change, on time-out, or when a watch with a greater task id takes over.
class kyMonitorThreadObj : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultSleepInterval = 2000;
    static constexpr int pollsBeforeTimeout = 120;

    // sleepInterval is for tests, which cannot wait four minutes for a time-out.
    explicit kyMonitorThreadObj(HttpServer *server, QObject *parent = nullptr,
                                int sleepInterval = defaultSleepInterval);
    ~kyMonitorThreadObj() override;

    // From the server's thread: the loop ends at its next look at the flag; nothing more is answered.
    void stopMonitor();
    bool isRunning() const { return running.load(); }

    // From the server's thread, after a request is queued: the worker takes it at once instead of at the
    // end of its sleep. Called with nothing queued, it only makes the worker look at an empty queue.
    void requestQueued();

    // For tests: told the number and length of each sleep as it begins, in the worker's thread, with no
    // lock held. A sleep of untilWoken ms lasts until a request is queued or the worker is stopped.
    // Counting starts with the observer: the first sleep it is told of is number 1. Set it while idle.
    static constexpr int untilWoken = -1;
    using SleepObserver = std::function<void(int sleepNumber, int sleepMs)>;
    void setSleepObserver(SleepObserver observer);

Q_SIGNALS:
    void monitorEndSignal(QByteArray, QHttpResponse *, quint64 ticket);

public Q_SLOTS:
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
    // Our own copies: the server may be a static destroyed at exit, after statics first used here.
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
