#pragma once
#include "monitorreqstru.h"
#include "qhttpresponse.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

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

    // For tests: told the number of each sleep as it begins, in the worker's thread. It must take no lock.
    using SleepObserver = std::function<void(int sleepNumber)>;
    void setSleepObserver(SleepObserver observer);

Q_SIGNALS:
    void monitorEndSignal(QByteArray, QHttpResponse *, quint64 ticket);

public Q_SLOTS:
    void starteRun();

private:
    void sendMonitorResult(monitorReqStru &req, const QString &error, int code);
    void sleepOnce();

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
    // A stop cuts the current sleep short instead of waiting out the whole interval.
    mutable std::mutex sleepMutex;
    mutable std::condition_variable sleepWake;
    SleepObserver sleepObserver;
    int sleepsBegun = 0;
};
