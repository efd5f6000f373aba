// SPDX-License-Identifier: MIT
#include "kylog.h"
#include "kyutils.h"
#include "logcapture.h"

#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>
#include <memory>
#include <mutex>

// Exercises the log function and kyPathWatch, the path and change flag that a monitor and its host
// share. The log tests create a LogCapture first, log through kyLog::log and then read what was
// captured. The path tests use the kyUtils instance once and otherwise a local kyPathWatch, with
// changeIsTiedToItsFolder replaying a small script of steps against it. The watcher tests put a
// Receiver into a ReceiverThread, let setPath queue calls to it, and drain its queue before
// reading a counter, since a count read earlier could miss calls still waiting.
class tst_kyhost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatsPrintfStyle_data();
    void formatsPrintfStyle();
    void longMessagesAreWhole();
    void sinkReceivesModuleAndPriority();
    void concurrentLinesStayWhole();
    void pathWatchKeepsPathAndFlag();
    void changeIsTiedToItsFolder_data();
    void changeIsTiedToItsFolder();
    void watcherIsToldInItsOwnThread();
    void watcherRemovedIsToldNothingMore();
};

void tst_kyhost::formatsPrintfStyle_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");
    // Three characters plus 37 spaces make the 40 that the %-40s conversion has to fill.
    QTest::addRow("short message padded to 40 columns") << QByteArray("abc") << QByteArray("abc").leftJustified(40, ' ');
    QTest::addRow("exactly 40 characters unchanged") << QByteArray(40, 'x') << QByteArray(40, 'x');
    // The field width counts bytes: these four get 36 spaces. They are not valid UTF-8, so a
    // detour through a UTF-8 decoding would alter them.
    QTest::addRow("GBK bytes passed unchanged") << QByteArray("\xbc\xe0\xcc\xfd") << QByteArray("\xbc\xe0\xcc\xfd").leftJustified(40, ' ');
}

void tst_kyhost::formatsPrintfStyle()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    LogCapture capture;
    // The first two %s take empty strings, so the captured message is the padded third argument
    // alone.
    kyLog::log("LocalServer", kyLog::Info, "%s%s%-40s", "", "", message.constData());
    // Checked before first() is used, because QCOMPARE leaves the test function when it fails and
    // first() needs a non-empty list.
    QCOMPARE(capture.lines().size(), 1);
    QCOMPARE(capture.lines().first().message, expected);
}

void tst_kyhost::longMessagesAreWhole()
{
    LogCapture capture;
    // The "|42" behind 5000 bytes shows a cut at once: the whole message is 5003 bytes, and a
    // shortened one would lose its tail.
    const QByteArray big(5000, 'q');
    kyLog::log("M", kyLog::Error, "%s|%d", big.constData(), 42);
    QCOMPARE(capture.lines().first().message, big + "|42");
}

void tst_kyhost::sinkReceivesModuleAndPriority()
{
    LogCapture capture;
    kyLog::log("kyMonitorThreadObj", kyLog::Error, "x");
    QCOMPARE(capture.lines().first().module, std::string("kyMonitorThreadObj"));
    // Compared with the number and not with kyLog::Error, so a change of the constant's value
    // fails here.
    QCOMPARE(capture.lines().first().priority, 300);
}

void tst_kyhost::concurrentLinesStayWhole()
{
    LogCapture capture;
    std::atomic<bool> go{false};
    auto writer = [&go](char c) {
        // Both writers spin here until go is set, so neither can log all its lines before the
        // other has started.
        while (!go) {
        }
        const QByteArray line(100, c);
        for (int i = 0; i < 500; ++i)
            kyLog::log("T", kyLog::Info, "%s", line.constData());
    };
    QThread *a = QThread::create(writer, 'a');
    QThread *b = QThread::create(writer, 'b');
    a->start();
    b->start();
    go = true;
    QVERIFY(a->wait(30000));
    QVERIFY(b->wait(30000));
    delete a;
    delete b;
    // Read after both threads have been joined, so no line is still on its way: 2 writers times
    // 500 lines give 1000.
    const auto lines = capture.lines();
    QCOMPARE(lines.size(), 1000);
    // A line mixed from both writers, or cut short, equals neither of the two expected strings.
    for (const auto &line : lines)
        QVERIFY(line.message == QByteArray(100, 'a') || line.message == QByteArray(100, 'b'));
}

void tst_kyhost::pathWatchKeepsPathAndFlag()
{
    // This instance is shared by the whole process, so the test ends with an empty path and a
    // lowered flag.
    kyPathWatch &watch = kyUtils::getInstance().pathWatch;
    watch.setPath(QStringLiteral("/tmp/é/"));
    QCOMPARE(watch.getPath(), QStringLiteral("/tmp/é/"));
    watch.changed = true;
    QVERIFY(watch.changed.load());
    watch.changed = false;
    watch.setPath(QString());
    QVERIFY(watch.getPath().isEmpty());
    QCOMPARE(&kyUtils::getInstance(), &kyUtils::getInstance());
}

void tst_kyhost::changeIsTiedToItsFolder_data()
{
    // Steps: "store F" as the monitor stores a path, "store -" an empty one, "report F" the host's watcher
    // seeing a change under F, "answer" the monitor answering a change (empty path, flag lowered),
    // "raise" a host setting the flag itself, "flag 0" / "flag 1" what the monitor would see now.
    QTest::addColumn<QString>("steps");
    // Both expectations are compared after the last step; a "flag" step checks the state in
    // between.
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("folderToWatch");
    const QString a = QStringLiteral("/w/a/");
    const QString b = QStringLiteral("/w/b/");
    QTest::addRow("a change under the folder stored now raises the flag")
        << QStringLiteral("store /w/a/, report /w/a/") << true << a;
    QTest::addRow("a change under a folder no longer stored is dropped")
        << QStringLiteral("store /w/a/, store /w/b/, report /w/a/") << false << b;
    // The second report comes while the stored path is empty, so the flag stays 0. Storing /w/a/
    // again then raises it.
    QTest::addRow("a change after an answer is kept, not raised, and raised as the same folder is stored")
        << QStringLiteral("store /w/a/, report /w/a/, answer, report /w/a/, flag 0, store /w/a/") << true << a;
    QTest::addRow("a change after an answer is forgotten when another folder is stored")
        << QStringLiteral("store /w/a/, report /w/a/, answer, report /w/a/, store /w/b/") << false << b;
    // The first store after the report raises the flag and uses the kept change up, so the store
    // after the next answer finds nothing and the flag stays lowered.
    QTest::addRow("a kept change is raised once")
        << QStringLiteral("store /w/a/, answer, report /w/a/, store /w/a/, flag 1, answer, store /w/a/") << false << a;
    // While the path is empty a report is compared with the last folder, here /w/a/, so one for
    // /w/b/ is dropped even though /w/b/ is stored next.
    QTest::addRow("a change after an answer under another folder than the last is dropped")
        << QStringLiteral("store /w/a/, answer, report /w/b/, store /w/b/") << false << b;
    QTest::addRow("a flag raised for a folder is lowered when another folder is stored")
        << QStringLiteral("store /w/a/, report /w/a/, flag 1, store /w/b/") << false << b;
    QTest::addRow("a flag raised for a folder stays when the same folder is stored again")
        << QStringLiteral("store /w/a/, report /w/a/, store /w/a/") << true << a;
    QTest::addRow("a change before any folder was stored is dropped")
        << QStringLiteral("report /w/a/, store /w/a/") << false << a;
    // Unlike a flag raised by a report, this one belongs to no folder, so storing /w/b/ does not
    // lower it.
    QTest::addRow("a flag the host raised itself is left to the monitor")
        << QStringLiteral("store /w/a/, raise, store /w/b/") << true << b;
    // The answer empties the path, but folderToWatch() still gives /w/a/, so a host can go on
    // watching between two stores.
    QTest::addRow("the last folder stays the one to watch while no path is stored")
        << QStringLiteral("store /w/a/, answer") << false << a;
    QTest::addRow("nothing to watch before the first folder") << QStringLiteral("store -") << false << QString();
}

void tst_kyhost::changeIsTiedToItsFolder()
{
    QFETCH(QString, steps);
    QFETCH(bool, changed);
    QFETCH(QString, folderToWatch);
    kyPathWatch watch;
    const QStringList list = steps.split(QStringLiteral(", "));
    for (const QString &step : list) {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        // Everything after the first space: "report /w/a/" gives /w/a/, and "answer" gives an
        // empty string.
        const QString folder = step.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("store")) {
            watch.setPath(folder == QLatin1String("-") ? QString() : folder);
        } else if (verb == QLatin1String("report")) {
            watch.reportChange(folder);
        } else if (verb == QLatin1String("answer")) {
            watch.setPath(QString());
            watch.changed = false;
        } else if (verb == QLatin1String("raise")) {
            watch.changed = true;
        } else if (verb == QLatin1String("flag")) {
            QVERIFY2(watch.changed == (folder == QLatin1String("1")), qPrintable(step));
        } else {
            // A misspelt verb fails its row instead of being skipped, which could let the row pass
            // without testing its step.
            QFAIL(qPrintable(step));
        }
    }
    QCOMPARE(watch.changed.load(), changed);
    QCOMPARE(watch.folderToWatch(), folderToWatch);
}

namespace {

// Lives in a thread of its own and counts the calls it gets there.
class Receiver : public QObject
{
    Q_OBJECT

public:
    // Atomic because the receiver's thread counts while the test's thread reads.
    std::atomic<int> calls{0};
    std::atomic<bool> inOwnThread{true};

public Q_SLOTS:
    // Called by its name as a string, so it must remain a slot, and a rename has to be repeated in
    // the setWatcher() calls.
    void pathStored()
    {
        if (QThread::currentThread() != thread())
            inOwnThread = false;
        ++calls;
    }
    void nothing() {}

public:
    // Returns once everything queued to the receiver before this call has run. By name, as kyPathWatch
    // queues its calls: no object of ours crosses the threads through Qt's event queue.
    void drain()
    {
        // Queued calls run in the order they were posted, so the earlier ones are done when this
        // one returns. The caller must be in another thread than the receiver, whose event loop
        // must be running; otherwise the call blocks for good.
        QMetaObject::invokeMethod(this, "nothing", Qt::BlockingQueuedConnection);
    }
};

// Qt hands a thread's start and end over to the thread that waits for them under locks a race checker
// cannot see into (Debian's Qt is not instrumented): its event dispatcher is made before started(),
// woken by quit() and closed after finished(). These hand-overs, from the thread's own started() and
// finished(), happen where it can see them.
struct ReceiverThread
{
    QThread thread;
    std::unique_ptr<Receiver> receiver = std::make_unique<Receiver>();
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::mutex handOver;
    ReceiverThread()
    {
        receiver->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, [this] { started = true; });
        QObject::connect(&thread, &QThread::finished, [this] {
            std::lock_guard<std::mutex> lock(handOver);
            finished = true;
        });
        thread.start();
        while (!started)
            QThread::yieldCurrentThread();
    }
    ~ReceiverThread()
    {
        {
            std::lock_guard<std::mutex> lock(handOver);
            thread.quit();
        }
        thread.wait();
        while (!finished)
            QThread::yieldCurrentThread();
        // finished is set under the lock: the thread may still be releasing it, and the mutex must
        // outlive that.
        std::lock_guard<std::mutex> lock(handOver);
    }
};

} // namespace

void tst_kyhost::watcherIsToldInItsOwnThread()
{
    kyPathWatch watch;
    ReceiverThread side;
    Receiver *receiver = side.receiver.get();
    watch.setWatcher(receiver, "pathStored");
    watch.setPath(QStringLiteral("/w/a/"));
    watch.setPath(QString());
    receiver->drain();
    // One call for the folder and one for the empty path: clearing the path is reported too.
    QCOMPARE(receiver->calls.load(), 2);
    QVERIFY(receiver->inOwnThread);
    // The receiver is destroyed before the watch, as locals go in reverse order, so it is taken
    // out while it still exists.
    watch.setWatcher(nullptr, nullptr);
}

void tst_kyhost::watcherRemovedIsToldNothingMore()
{
    kyPathWatch watch;
    ReceiverThread side;
    Receiver *receiver = side.receiver.get();
    // Paths stored from yet another thread while the watcher comes and goes, as the monitor's may be.
    std::atomic<bool> storing{true};
    // The lambda uses watch and storing by reference, so the thread has to be joined before either
    // goes out of scope.
    QThread *storer = QThread::create([&] {
        for (int i = 0; storing; ++i)
            watch.setPath(i % 2 ? QStringLiteral("/w/a/") : QString());
    });
    storer->start();
    for (int round = 0; round < 200; ++round) {
        watch.setWatcher(receiver, "pathStored");
        watch.setWatcher(nullptr, nullptr);
    }
    // Calls queued before the last removal may still be waiting. They run now and are part of
    // seen, so that any later increase means a call was made after the removal.
    receiver->drain();
    const int seen = receiver->calls;
    // The storer is still running as well, so further paths are stored here from two threads with
    // no watcher set.
    watch.setPath(QStringLiteral("/w/b/"));
    receiver->drain();
    QCOMPARE(receiver->calls.load(), seen);
    storing = false;
    storer->wait();
    delete storer;
}

QTEST_GUILESS_MAIN(tst_kyhost)
#include "tst_kyhost.moc"
