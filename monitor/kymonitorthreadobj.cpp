// SPDX-License-Identifier: MIT
#include "kymonitorthreadobj.h"

#include "answers_p.h"
#include "httpserver.h"
#include "kyutils.h"
#include "locallog_p.h"
#include "protocolnames.h"

namespace {

// The host's log takes these lines as GBK bytes.
const char timeoutLine[] = "\xbc\xe0\xcc\xfd\xb3\xac\xca\xb1"; // 监听超时
const char changedLine[] = "\xbc\xe0\xcc\xfd\xb5\xbd\xb8\xc4\xb1\xe4\xa3\xba%1"; // 监听到改变：%1
const char ignoredLine[] = "\xba\xf6\xc2\xd4\xb5\xf4taskid\xbd\xcf\xd0\xa1\xb5\xc4" // 忽略掉taskid较小的监听路径：%1
                           "\xbc\xe0\xcc\xfd\xc2\xb7\xbe\xb6\xa3\xba%1";

void monitorLog(const char *line, const QByteArray &path = QByteArray())
{
    QByteArray message(line);
    message.replace("%1", path);
    kyLocalLog::write(kyLocalLog::monitorModule, kyLocalLog::Info, message);
}

QString busyText()
{
    return QStringLiteral("there is also a monitor ,busy, please wait for a moment.");
}

} // namespace

kyMonitorThreadObj::kyMonitorThreadObj(HttpServer *server, QObject *parent, int interval)
    : QObject(parent)
    , sleepInterval(interval)
    , server(server)
    , taskIdKey(kyProtocol::name<kyProtocol::TASK_ID>())
    , codeKey(kyProtocol::name<kyProtocol::CODE>())
    , errorKey(kyProtocol::name<kyProtocol::ERROR_MSG>())
{
    // Statics are destroyed in the reverse order of their construction. The command server is one
    // and stops this loop in its destructor; the host's singleton must outlive it, so it is made
    // before the server is complete, not when the loop first asks for it.
    kyUtils::getInstance();
}

kyMonitorThreadObj::~kyMonitorThreadObj() = default;

void kyMonitorThreadObj::stopMonitor()
{
    stopRequested = true;
    sleepInterval = 1;
    // Taken so that the notification cannot fall between the sleeper's test and its wait.
    std::lock_guard<std::mutex> lock(sleepMutex);
    sleepWake.notify_all();
}

void kyMonitorThreadObj::requestQueued()
{
    std::lock_guard<std::mutex> lock(sleepMutex);
    queueNotified = true;
    sleepWake.notify_all();
}

void kyMonitorThreadObj::setSleepObserver(SleepObserver observer)
{
    std::lock_guard<std::mutex> lock(sleepMutex);
    sleepObserver = std::move(observer);
    // An idle sleep has no end: one begun unobserved is cut short, so that the observer is told of one.
    if (sleepsBegun > 0) {
        sleepsBegun = 0;
        queueNotified = true;
        sleepWake.notify_all();
    }
}

std::optional<kyMonitorThreadObj::Clock::time_point> kyMonitorThreadObj::beginSleep(bool timed)
{
    SleepObserver observer;
    int number = 0;
    {
        std::lock_guard<std::mutex> lock(sleepMutex);
        number = ++sleepsBegun;
        observer = sleepObserver;
    }
    const int length = timed ? sleepInterval.load() : untilWoken;
    // Outside the lock: a test may hold the worker here while it queues requests.
    if (observer)
        observer(number, length);
    if (!timed)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(length);
}

bool kyMonitorThreadObj::waitForQueue(const std::optional<Clock::time_point> &deadline)
{
    std::unique_lock<std::mutex> lock(sleepMutex);
    const auto woken = [this] { return queueNotified || stopRequested.load(); };
    if (!deadline) {
        sleepWake.wait(lock, woken);
        return true;
    }
    return sleepWake.wait_until(lock, *deadline, woken);
}

void kyMonitorThreadObj::takeQueuedRequests(monitorReqStru &current, bool &justBecameCurrent)
{
    {
        // Cleared before looking: a request queued from here on either is found below or wakes the next wait.
        std::lock_guard<std::mutex> lock(sleepMutex);
        queueNotified = false;
    }
    monitorReqStru incoming;
    while (!stopRequested && server->getNextMoitorReq(incoming)) {
        const QString taskId = kyAnswers::memberText(incoming.resMap.value(taskIdKey));
        // Task ids compare as text: "10" is smaller than "9", and a missing id never wins.
        if (taskId > lastTaskId) {
            lastTaskId = taskId;
            if (current.resp) {
                sendMonitorResult(current, busyText(), -1);
                current.clear();
            }
            remainingPolls = pollsBeforeTimeout;
            current = incoming;
            justBecameCurrent = true;
        } else {
            sendMonitorResult(incoming, busyText(), -1);
        }
    }
}

void kyMonitorThreadObj::starteRun()
{
    running = true;
    kyUtils &utils = kyUtils::getInstance();
    monitorReqStru current;
    bool justBecameCurrent = false;

    while (!stopRequested) {
        takeQueuedRequests(current, justBecameCurrent);
        if (stopRequested)
            break;

        if (!current.resp) {
            // Nothing to poll: only a queued request or the stop wakes an idle worker.
            waitForQueue(beginSleep(false));
            continue;
        }
        if (justBecameCurrent) {
            justBecameCurrent = false;
            utils.pathWatch.setPath(QString::fromUtf8(current.path));
        }

        if (--remainingPolls < 0) {
            // The path stays watched and the flag as it is: a change meanwhile goes to the next watch.
            monitorLog(timeoutLine);
            sendMonitorResult(current, QStringLiteral("space change monitor time out"), -5);
            current.clear();
            continue;
        }
        if (utils.pathWatch.changed) {
            monitorLog(changedLine, utils.pathWatch.getPath().toUtf8());
            utils.pathWatch.setPath(QString());
            utils.pathWatch.changed = false;
            sendMonitorResult(current, QStringLiteral("path content changed"), 0);
            current.clear();
            continue;
        }

        // A request queued during the sleep is answered or made current at once. Unless one takes over,
        // the sleep then goes on to its end: the countdown counts whole sleeps.
        const auto deadline = beginSleep(true);
        while (waitForQueue(deadline) && !stopRequested) {
            takeQueuedRequests(current, justBecameCurrent);
            if (justBecameCurrent)
                break;
        }
    }
    running = false;
}

void kyMonitorThreadObj::sendMonitorResult(monitorReqStru &req, const QString &error, int code)
{
    if (stopRequested)
        return;
    if (code == -1)
        monitorLog(ignoredLine, req.path);
    req.resMap.insert(codeKey, code);
    req.resMap.insert(errorKey, error);
    // Blocks until the server's thread has delivered the answer.
    Q_EMIT monitorEndSignal(kyAnswers::serialize(req.resMap), req.resp, req.ticket);
}
