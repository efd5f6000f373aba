// SPDX-License-Identifier: MIT
#include "httpserverfactory.h"
#include "kyutils.h"
#include "logcapture.h"

#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

// Different ids give different non-null pointers, 1 becoming 0x10 and 2 becoming 0x20, so a test
// can tell from an answer's resp which request it belongs to. The result must not be dereferenced.
QHttpResponse *fakeResponse(int id)
{
    // Only a key: the worker never touches it, and the server finds no page waiting under it.
    return reinterpret_cast<QHttpResponse *>(quintptr(id) << 4);
}

// The task id is pasted in as finished JSON, so the caller supplies the quotes: "\"5\"" for a text
// id, 7 for a number, null for a missing one. Answers are compared byte for byte, so spacing and
// key order count.
QByteArray busyAnswer(const QByteArray &taskIdJson)
{
    return R"({"code":-1,"error":"there is also a monitor ,busy, please wait for a moment.","task_id":)" + taskIdJson + "}";
}

QByteArray timeoutAnswer(const QByteArray &taskIdJson)
{
    return R"({"code":-5,"error":"space change monitor time out","task_id":)" + taskIdJson + "}";
}

QByteArray changedAnswer(const QByteArray &taskIdJson)
{
    return R"({"code":0,"error":"path content changed","task_id":)" + taskIdJson + "}";
}

const QByteArray ignoredLog = "\xba\xf6\xc2\xd4\xb5\xf4taskid\xbd\xcf\xd0\xa1\xb5\xc4\xbc\xe0\xcc\xfd\xc2\xb7\xbe\xb6\xa3\xba";
const QByteArray timeoutLog = "\xbc\xe0\xcc\xfd\xb3\xac\xca\xb1";
const QByteArray changedLog = "\xbc\xe0\xcc\xfd\xb5\xbd\xb8\xc4\xb1\xe4\xa3\xba";

} // namespace

// Receives the worker's answers in the test's thread, noting how many sleeps had begun by then.
class AnswerRecorder : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        // json and resp are the signal's arguments; sleeps is the worker's count at delivery. An
        // answer given in the pass after sleep 2 carries 2, which lets tests measure time in
        // sleeps instead of milliseconds.
        QByteArray json;
        QHttpResponse *resp;
        int sleeps;
    };
    // Needs no lock: record() is delivered in the test's thread, the same one that reads the list.
    // The two counters below are atomic because the worker's sleep observer writes them.
    QList<Answer> answers;
    std::atomic<int> sleeps{0};
    // Length of the sleep begun last, kyMonitorThreadObj::untilWoken for one without end.
    std::atomic<int> lastSleepMs{0};

public Q_SLOTS:
    // The worker stays blocked in its emission until this returns, so it cannot begin another
    // sleep before the count is read.
    void record(const QByteArray &json, QHttpResponse *resp) { answers.append({json, resp, sleeps.load()}); }
};

class tst_monitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void greaterTaskIdDisplacesTheCurrentWatch();
    void notGreaterIsTurnedAwayAndTheCountdownGoesOn();
    void taskIdsCompareAsText_data();
    void taskIdsCompareAsText();
    void missingTaskIdIsTurnedAwayEvenWhenIdle();
    void threeRisingIdsInOnePass();
    void changeAlreadyReportedIsAnsweredBeforeAnySleep();
    void timeOutAfter120Sleeps();
    void timeOutPassDoesNotExamineTheChange();
    void changeAnswerClearsTheWatch();
    void changeAfterTimeOutGoesToTheNextWatch();
    void stopWhileWatchingAnswersNothing();
    void queuedWatchIsTakenAtOnce_data();
    void queuedWatchIsTakenAtOnce();
    void idleWorkerSleepsUntilAWatchIsQueued();
    void stopWakesTheWorker_data();
    void stopWakesTheWorker();

private:
    void makeServer(int sleepInterval);
    void queue(const QVariant &taskId, const QByteArray &path, int respId);
    // Holds the worker at the start of its next sleep (or of sleep number `at`); returns that number.
    int holdAtSleep(int at = 0);
    void release();
    bool answered(QHttpResponse *resp) const;

    std::unique_ptr<HttpServer> server;
    std::unique_ptr<AnswerRecorder> recorder;
    // The number of the sleep to hold at. Sleeps count from 1, so 0 asks for no hold.
    std::atomic<int> holdAt{0};
    // Asks for a hold at whichever sleep begins next; the observer clears it when it takes it.
    std::atomic<bool> holdNext{false};
    // Set by the observer once the worker is held, and 0 until then; holdAtSleep() waits on it.
    std::atomic<int> heldAt{0};
    // Set by the test and cleared by the held worker as it leaves, so one release ends one hold.
    std::atomic<bool> released{false};
    kyPathWatch &watch = kyUtils::getInstance().pathWatch;
};

void tst_monitor::init()
{
    // The watch is reset before the server exists, so the new worker cannot find a path or a
    // change left by an earlier test.
    watch.setPath(QString());
    watch.changed = false;
    holdAt = 0;
    holdNext = false;
    heldAt = 0;
    released = false;
    // At 2 ms a sleep, a full countdown of 120 sleeps takes about a quarter of a second.
    makeServer(2);
}

void tst_monitor::makeServer(int sleepInterval)
{
    // A worker still held in the observer has to be let go before its server is destroyed, or it
    // would spin on. The flag is lowered again afterwards, because a leftover release would end
    // the next hold at once.
    released = true;
    server.reset();
    released = false;
    // Replaced only after the old server is gone, since the old worker's observer writes through
    // this pointer.
    recorder = std::make_unique<AnswerRecorder>();
    server = HttpServerFactory::create(sleepInterval);
    kyMonitorThreadObj &worker = HttpServerFactory::worker(*server);
    // The worker waits until record() has run in the test's thread, so it makes progress past an
    // answer only while the test runs its event loop, as the QTRY macros and qWaitFor do. A plain
    // blocking wait here would stall both threads.
    connect(&worker, &kyMonitorThreadObj::monitorEndSignal, recorder.get(), &AnswerRecorder::record,
            Qt::BlockingQueuedConnection);
    worker.setSleepObserver([this](int n, int ms) {
        // Stored before the count, so a test that has seen a new count reads the length of that
        // sleep or of a later one, not of the one before.
        recorder->lastSleepMs = ms;
        recorder->sleeps = n;
        // exchange() uses up the request for the next sleep, so it holds once. holdAt keeps its
        // value but matches just the one number, as the count moves on.
        if (holdNext.exchange(false) || holdAt.load() == n) {
            heldAt = n;
            while (!released.exchange(false))
                std::this_thread::yield();
        }
    });
    // Every test begins with the worker idle in its first observed sleep.
    QTRY_COMPARE(recorder->sleeps.load(), 1);
}

void tst_monitor::cleanup()
{
    // The order matters: free a held worker, destroy the server, and only then the recorder that
    // the observer and the answers use.
    released = true;
    server.reset();
    recorder.reset();
    watch.setPath(QString());
    watch.changed = false;
}

// An invalid taskId stands for a missing one and comes back as null. The path is given without a
// trailing slash, while the watch reports it with one: "/a" is seen as "/a/".
void tst_monitor::queue(const QVariant &taskId, const QByteArray &path, int respId)
{
    QVariantMap resMap;
    resMap.insert(QStringLiteral("task_id"), taskId);
    HttpServerFactory::newMonitorCome(*server, resMap, path, fakeResponse(respId));
}

bool tst_monitor::answered(QHttpResponse *resp) const
{
    return std::any_of(recorder->answers.cbegin(), recorder->answers.cend(),
                       [resp](const AnswerRecorder::Answer &answer) { return answer.resp == resp; });
}

int tst_monitor::holdAtSleep(int at)
{
    // Cleared first, so that the wait below sees this hold and not the number of an earlier one. A
    // number passed as at must still lie ahead of the worker; if it has already gone by, the wait
    // runs out after 10 seconds and gives -1.
    heldAt = 0;
    if (at)
        holdAt = at;
    else
        holdNext = true;
    // An idle worker begins no sleep of its own accord: make it look at its (empty) queue once.
    HttpServerFactory::worker(*server).requestQueued();
    if (!QTest::qWaitFor([this] { return heldAt.load() != 0; }, 10000))
        return -1;
    return heldAt;
}

void tst_monitor::release()
{
    // Call it only for a worker that is held or about to be. A release nobody has used up lets the
    // next hold pass straight through.
    released = true;
}

void tst_monitor::greaterTaskIdDisplacesTheCurrentWatch()
{
    LogCapture log;
    queue(QStringLiteral("5"), "/a", 1);
    // 5 must be the current watch before 6 is queued, or the test would not show a displacement in
    // the middle of a watch.
    QTRY_COMPARE(watch.getPath(), QStringLiteral("/a/"));

    queue(QStringLiteral("6"), "/b", 2);
    QTRY_COMPARE(recorder->answers.size(), 1);
    QCOMPARE(recorder->answers.at(0).json, busyAnswer("\"5\""));
    QCOMPARE(recorder->answers.at(0).resp, fakeResponse(1));
    QTRY_COMPARE(watch.getPath(), QStringLiteral("/b/"));

    // The turned-away watch is logged with its own folder, as GBK bytes, at 600.
    const auto lines = log.lines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().module, std::string("kyMonitorThreadObj"));
    QCOMPARE(lines.first().priority, 600);
    QCOMPARE(lines.first().message.trimmed(), ignoredLog + "/a/");
}

void tst_monitor::notGreaterIsTurnedAwayAndTheCountdownGoesOn()
{
    // Holding the worker first ties the start of the countdown to a known sleep number, as the
    // watch is queued during that sleep.
    const int start = holdAtSleep();
    queue(QStringLiteral("5"), "/a", 1);
    release();

    // Stops 50 sleeps into the countdown, with 70 left. A lower id and an equal one are then
    // queued together; both must be turned away, in the order they came. Had either restarted the
    // countdown, the time-out would come at start + 170 and not at start + 120.
    QCOMPARE(holdAtSleep(start + 50), start + 50);
    queue(QStringLiteral("4"), "/x", 2);
    queue(QStringLiteral("5"), "/y", 3);
    release();

    QTRY_COMPARE(recorder->answers.size(), 3);
    QCOMPARE(recorder->answers.at(0).json, busyAnswer("\"4\""));
    QCOMPARE(recorder->answers.at(1).json, busyAnswer("\"5\""));
    QCOMPARE(recorder->answers.at(1).resp, fakeResponse(3));
    // The watch of 5 kept its countdown: it times out exactly 120 sleeps after it was accepted.
    QCOMPARE(recorder->answers.at(2).json, timeoutAnswer("\"5\""));
    QCOMPARE(recorder->answers.at(2).resp, fakeResponse(1));
    QCOMPARE(recorder->answers.at(2).sleeps, start + 120);
    QCOMPARE(watch.getPath(), QStringLiteral("/a/"));
}

void tst_monitor::taskIdsCompareAsText_data()
{
    QTest::addColumn<QVariant>("first");
    QTest::addColumn<QVariant>("second");
    QTest::addColumn<bool>("secondWins");
    // The JSON form of the second id, used only where the second loses: numbers stay bare and
    // texts carry quotes.
    QTest::addColumn<QByteArray>("secondJson");
    // "10" against "9" is decided by the first character, and '1' sorts before '9', so the larger
    // number loses.
    QTest::addRow("10 after 9 is smaller as text") << QVariant(9) << QVariant(10) << false << QByteArray("10");
    QTest::addRow("9 after 10 is greater as text") << QVariant(10) << QVariant(9) << true << QByteArray("9");
    QTest::addRow("a10 after a09") << QVariant(QStringLiteral("a09")) << QVariant(QStringLiteral("a10")) << true
                                   << QByteArray("\"a10\"");
    // With a leading zero the widths match, and text order agrees with number order again.
    QTest::addRow("10 after 09") << QVariant(QStringLiteral("09")) << QVariant(QStringLiteral("10")) << true
                                 << QByteArray("\"10\"");
    QTest::addRow("upper case sorts before lower case") << QVariant(QStringLiteral("b")) << QVariant(QStringLiteral("B"))
                                                        << false << QByteArray("\"B\"");
}

void tst_monitor::taskIdsCompareAsText()
{
    QFETCH(QVariant, first);
    QFETCH(QVariant, second);
    QFETCH(bool, secondWins);
    QFETCH(QByteArray, secondJson);
    queue(first, "/first", 1);
    QTRY_COMPARE(watch.getPath(), QStringLiteral("/first/"));
    queue(second, "/second", 2);
    // Exactly one answer is due either way, and it goes to the loser: the first request if it is
    // displaced, the second if it is turned away.
    QTRY_COMPARE(recorder->answers.size(), 1);
    if (secondWins) {
        QCOMPARE(recorder->answers.first().resp, fakeResponse(1));
        QTRY_COMPARE(watch.getPath(), QStringLiteral("/second/"));
    } else {
        QCOMPARE(recorder->answers.first().resp, fakeResponse(2));
        QCOMPARE(recorder->answers.first().json, busyAnswer(secondJson));
        QCOMPARE(watch.getPath(), QStringLiteral("/first/"));
    }
}

void tst_monitor::missingTaskIdIsTurnedAwayEvenWhenIdle()
{
    queue(QVariant(), "/a", 1);
    QTRY_COMPARE(recorder->answers.size(), 1);
    QCOMPARE(recorder->answers.first().json, busyAnswer("null"));
    // The folder must not have been armed even for a moment that lasts, so the path is still empty
    // once the answer is in.
    QVERIFY(watch.getPath().isEmpty());
}

void tst_monitor::threeRisingIdsInOnePass()
{
    const int held = holdAtSleep();
    QList<monitorReqStru> requests;
    for (int i = 1; i <= 3; ++i) {
        monitorReqStru req;
        req.resMap.insert(QStringLiteral("task_id"), QString::number(i));
        // These requests bypass queue(), so the path already carries the trailing slash that the
        // watch is expected to report.
        req.path = "/" + QByteArray::number(i) + "/";
        req.resp = fakeResponse(i);
        requests.append(req);
    }
    // All three are in the queue before the held worker looks at it. In one pass 2 displaces 1 and
    // 3 displaces 2, which gives two busy answers with the same sleep count and leaves 3 watching.
    HttpServerFactory::queueAtOnce(*server, requests);
    release();

    QTRY_COMPARE(recorder->answers.size(), 2);
    QCOMPARE(recorder->answers.at(0).json, busyAnswer("\"1\""));
    QCOMPARE(recorder->answers.at(1).json, busyAnswer("\"2\""));
    QCOMPARE(recorder->answers.at(0).sleeps, held);
    QCOMPARE(recorder->answers.at(1).sleeps, held);
    QTRY_COMPARE(watch.getPath(), QStringLiteral("/3/"));
}

void tst_monitor::changeAlreadyReportedIsAnsweredBeforeAnySleep()
{
    LogCapture log;
    const int held = holdAtSleep();
    // The flag is raised before the watch exists, and both are in place when the worker goes on.
    // An answer carrying the held sleep's own number shows that no further sleep began in between.
    watch.changed = true;
    queue(7, "/a", 1);
    release();
    QTRY_COMPARE(recorder->answers.size(), 1);
    QCOMPARE(recorder->answers.first().json, changedAnswer("7"));
    QCOMPARE(recorder->answers.first().sleeps, held);
    QVERIFY(log.contains(changedLog + "/a/", 600));
}

void tst_monitor::timeOutAfter120Sleeps()
{
    LogCapture log;
    const int held = holdAtSleep();
    queue(QStringLiteral("1"), "/a", 1);
    release();
    QTRY_COMPARE(recorder->answers.size(), 1);
    QCOMPARE(recorder->answers.first().json, timeoutAnswer("\"1\""));
    // Accepted during sleep number held, the watch gets its answer after 120 more: with held at 2
    // the count reads 122.
    QCOMPARE(recorder->answers.first().sleeps, held + 120);
    QVERIFY(log.contains(timeoutLog, 600));
    // The folder stays watched and the flag as it was.
    QCOMPARE(watch.getPath(), QStringLiteral("/a/"));
    QVERIFY(!watch.changed);
}

void tst_monitor::timeOutPassDoesNotExamineTheChange()
{
    const int held = holdAtSleep();
    queue(QStringLiteral("1"), "/a", 1);
    release();
    // This is the last sleep of the countdown, so the pass that follows is the one that times out.
    // A change reported now must neither turn the answer into code 0 nor be used up, hence the
    // flag is still set at the end.
    QCOMPARE(holdAtSleep(held + 120), held + 120);
    watch.changed = true;
    release();
    QTRY_COMPARE(recorder->answers.size(), 1);
    QCOMPARE(recorder->answers.first().json, timeoutAnswer("\"1\""));
    QVERIFY(watch.changed);
}

void tst_monitor::changeAnswerClearsTheWatch()
{
    queue(QStringLiteral("1"), "/a", 1);
    QTRY_COMPARE(watch.getPath(), QStringLiteral("/a/"));
    watch.changed = true;
    QTRY_COMPARE(recorder->answers.size(), 1);
    QCOMPARE(recorder->answers.first().json, changedAnswer("\"1\""));
    // Path and flag are checked without waiting, so the worker has to clear both before it emits
    // the answer.
    QVERIFY(watch.getPath().isEmpty());
    QVERIFY(!watch.changed);
    // Idle now: it sleeps until woken, and passes that find nothing queued answer nothing, however many.
    QTRY_COMPARE(recorder->lastSleepMs.load(), kyMonitorThreadObj::untilWoken);
    // 130 passes are more than the 120 of a countdown, so one left running after the answer would
    // show up as a time-out.
    for (int pass = 0; pass < 130; ++pass) {
        // Read before the wake-up; read after it, the new sleep might already be counted and the
        // wait would miss it.
        const int now = recorder->sleeps;
        HttpServerFactory::worker(*server).requestQueued();
        QVERIFY(QTest::qWaitFor([&] { return recorder->sleeps > now; }, 10000));
        QCOMPARE(recorder->lastSleepMs.load(), kyMonitorThreadObj::untilWoken);
    }
    QCOMPARE(recorder->answers.size(), 1);
}

void tst_monitor::changeAfterTimeOutGoesToTheNextWatch()
{
    queue(QStringLiteral("1"), "/a", 1);
    QTRY_COMPARE(recorder->answers.size(), 1);
    QCOMPARE(recorder->answers.first().json, timeoutAnswer("\"1\""));

    watch.changed = true;
    // Getting to the hold takes the worker through an idle pass with the flag already raised,
    // which must leave the flag alone. The next watch is then answered at once although its folder
    // is a different one: the flag is not tied to a path.
    const int held = holdAtSleep();
    queue(QStringLiteral("2"), "/elsewhere", 2);
    release();
    QTRY_COMPARE(recorder->answers.size(), 2);
    QCOMPARE(recorder->answers.at(1).json, changedAnswer("\"2\""));
    QCOMPARE(recorder->answers.at(1).sleeps, held);
}

void tst_monitor::stopWhileWatchingAnswersNothing()
{
    queue(QStringLiteral("1"), "/a", 1);
    QTRY_COMPARE(watch.getPath(), QStringLiteral("/a/"));
    // Each thing done after closing would draw an answer from a worker still at work: 0 would be
    // turned away, 2 would displace 1, and the change would be reported.
    server->HandleCloseHttpServeSlot();
    queue(QStringLiteral("0"), "/b", 2);
    queue(QStringLiteral("2"), "/c", 3);
    watch.changed = true;
    QTRY_VERIFY(!HttpServerFactory::worker(*server).isRunning());
    // Runs the event loop a little longer, so an answer still on its way would be recorded and
    // fail the check.
    QTest::qWait(20);
    QVERIFY(recorder->answers.isEmpty());
}

void tst_monitor::queuedWatchIsTakenAtOnce_data()
{
    // Each entry is "task id:folder", queued once the worker has taken the one before. Sleeps last an
    // hour here, so whatever happens below happens because a request was queued, not because a sleep ended.
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QString>("watched");
    // Response ids in the order their answers are due; ids are given from 1 in the order of the
    // entries, so 2 means the second entry was turned away.
    QTest::addColumn<QList<int>>("turnedAway");
    // The idle sleep is the first and the one begun on arming a watch the second. Only a takeover
    // begins a third; a request that is turned away adds none.
    QTest::addColumn<int>("sleepsBegun");
    QTest::addRow("a first watch is armed while the idle worker sleeps")
        << QStringList{QStringLiteral("1:/a")} << QStringLiteral("/a/") << QList<int>{} << 2;
    QTest::addRow("a greater task id takes over in the middle of a sleep and restarts it")
        << QStringList{QStringLiteral("1:/a"), QStringLiteral("2:/b")} << QStringLiteral("/b/") << QList<int>{1} << 3;
    QTest::addRow("a lower task id is turned away in the middle of a sleep, which goes on")
        << QStringList{QStringLiteral("2:/a"), QStringLiteral("1:/x")} << QStringLiteral("/a/") << QList<int>{2} << 2;
    QTest::addRow("the same task id again is turned away and the sleep goes on")
        << QStringList{QStringLiteral("2:/a"), QStringLiteral("2:/a")} << QStringLiteral("/a/") << QList<int>{2} << 2;
}

void tst_monitor::queuedWatchIsTakenAtOnce()
{
    QFETCH(QStringList, queued);
    QFETCH(QString, watched);
    QFETCH(QList<int>, turnedAway);
    QFETCH(int, sleepsBegun);
    makeServer(3600 * 1000);
    // The worker has found its queue empty and sleeps.
    QCOMPARE(recorder->lastSleepMs.load(), kyMonitorThreadObj::untilWoken);

    int respId = 0;
    for (const QString &entry : queued) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        queue(parts.at(0), parts.at(1).toUtf8(), ++respId);
        QTRY_COMPARE(HttpServerFactory::queuedCount(*server), 0);
        // Taken means this very request answered, or its folder watched: a request that takes over
        // answers the one before it first, so no answer at all may stand for this one.
        const QString folder = parts.at(1) + QLatin1Char('/');
        QTRY_VERIFY(watch.getPath() == folder || answered(fakeResponse(respId)));
        QTRY_COMPARE(recorder->lastSleepMs.load(), 3600 * 1000);
    }
    QTRY_COMPARE(recorder->answers.size(), turnedAway.size());
    for (int i = 0; i < turnedAway.size(); ++i) {
        QCOMPARE(recorder->answers.at(i).resp, fakeResponse(turnedAway.at(i)));
        QVERIFY(recorder->answers.at(i).json.startsWith(R"({"code":-1,)"));
    }
    QTRY_COMPARE(watch.getPath(), watched);
    // Nothing else is due for an hour: a sleep restarted by a turned-away request would show here.
    QTRY_COMPARE(recorder->sleeps.load(), sleepsBegun);
    QTest::qWait(100);
    QCOMPARE(recorder->sleeps.load(), sleepsBegun);
}

void tst_monitor::idleWorkerSleepsUntilAWatchIsQueued()
{
    // Sleeps of 2 ms: an idle worker that still passed on its own would begin dozens while we look away.
    QTRY_VERIFY(recorder->sleeps.load() >= 1);
    const int idleSleep = recorder->sleeps;
    QCOMPARE(recorder->lastSleepMs.load(), kyMonitorThreadObj::untilWoken);
    QTest::qWait(200);
    QCOMPARE(recorder->sleeps.load(), idleSleep);

    // Watching, it passes once per interval.
    queue(QStringLiteral("1"), "/a", 1);
    // Several sleeps in a row show that the worker now passes on its own, without being woken.
    QTRY_VERIFY(recorder->sleeps.load() > idleSleep + 3);
    QCOMPARE(recorder->lastSleepMs.load(), 2);

    // Answered, it is idle again.
    watch.changed = true;
    QTRY_COMPARE(recorder->answers.size(), 1);
    QTRY_COMPARE(recorder->lastSleepMs.load(), kyMonitorThreadObj::untilWoken);
    const int idleAgain = recorder->sleeps;
    QTest::qWait(200);
    QCOMPARE(recorder->sleeps.load(), idleAgain);
}

void tst_monitor::stopWakesTheWorker_data()
{
    QTest::addColumn<bool>("watching");
    QTest::addRow("idle, in a sleep without end") << false;
    QTest::addRow("watching, in an hour's sleep") << true;
}

void tst_monitor::stopWakesTheWorker()
{
    QFETCH(bool, watching);
    makeServer(3600 * 1000);
    if (watching) {
        queue(QStringLiteral("1"), "/a", 1);
        // The second sleep is the hour-long one of the armed watch, so the stop falls in the
        // middle of it.
        QTRY_COMPARE(recorder->sleeps.load(), 2);
    }
    server->HandleCloseHttpServeSlot();
    // The macro gives up after seconds, far short of the hour, so this passes only if closing
    // wakes the worker. The open watch ends without an answer.
    QTRY_VERIFY(!HttpServerFactory::worker(*server).isRunning());
    QVERIFY(recorder->answers.isEmpty());
}

QTEST_GUILESS_MAIN(tst_monitor)
#include "tst_monitor.moc"
