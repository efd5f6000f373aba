// SPDX-License-Identifier: MIT
// The reference host's folder watcher against a real file system, driven the way the monitor drives it.
#include "folderwatcher.h"
#include "kyutils.h"
#include "logcapture.h"
#include "userdelete.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {

std::atomic<int> qtWarnings{0};

void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg)
        return;
    // Figures a test reports come as information; everything above counts.
    if (type != QtInfoMsg)
        ++qtWarnings;
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

bool touch(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return file.write("x") == 1;
}

// The monitor's side of a reported change: an empty path, then the flag lowered.
void answer(kyPathWatch &watch)
{
    watch.setPath(QString());
    watch.changed = false;
}

// Everything the watcher has been told or shown so far has been handled once a forwarded call and one
// more pass of the event loop have run.
void settle()
{
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCoreApplication::processEvents();
}

QList<QByteArray> hostLines(const LogCapture &log)
{
    return log.messages("ReferenceHost");
}

// Runs in a child process that cannot read what root could: watches a folder holding a subfolder it may
// not read, and tells by its exit code whether the log said so once and Qt stayed quiet.
int childWatchesUnreadable(const char *folder)
{
#if defined(Q_OS_UNIX)
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 3;
#endif
    int argc = 1;
    char name[] = "tst_folderwatcher";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(countWarnings);
    LogCapture log;
    kyPathWatch watch;
    FolderWatcher watcher(watch);
    const QString path = QString::fromLocal8Bit(folder);
    watch.setPath(path);
    if (!QTest::qWaitFor([&] { return watcher.watchedFolder() == path; }, 10000))
        return 4;
    // A change below re-reads that part of the tree: still one line.
    touch(QDir(path).filePath(QStringLiteral("open/more.txt")));
    if (!QTest::qWaitFor([&] { return watch.changed.load(); }, 10000))
        return 5;
    settle();
    int unreadableLines = 0;
    for (const QByteArray &line : hostLines(log)) {
        std::fprintf(stderr, "log: %s\n", line.constData());
        if (line.contains("cannot read"))
            unreadableLines += line.contains("/locked") ? 1 : 100;
    }
    if (unreadableLines != 1)
        return 6;
    return qtWarnings == 0 ? 0 : 7;
}

// How the watched folder goes and comes back.
enum class Route { DeletedAndMadeAgain, RenamedAwayAndBack, ReplacedInOneMoment, UnreadableThenReadable, MissingThenMade };

// Where the watched folder is, and how its path is written.
enum class Place { InATemporaryFolder, OneLetterWithoutItsDrive, StraightBelowTheRoot };

// How many times the log has said the folder is watched.
int timesArmed(const LogCapture &log, const QString &folder)
{
    const QByteArray armed = "watching " + folder.toUtf8() + " (";
    int count = 0;
    for (const QByteArray &line : hostLines(log))
        count += line.startsWith(armed) ? 1 : 0;
    return count;
}

#if defined(Q_OS_LINUX)
// Root reads every folder whatever its mode: for a folder to be unreadable, the test acts as nobody for a
// while, in a tree of nobody's. The saved user id keeps the way back.
class ActingAsNobody
{
public:
    explicit ActingAsNobody(const QString &tree)
    {
        if (::geteuid() != 0)
            return;
        const auto give = [](const QString &path) { return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0; };
        bool given = give(tree);
        QDirIterator it(tree, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            given = give(it.next()) && given;
        active = given && ::setresgid(65534, 65534, 0) == 0 && ::setresuid(65534, 65534, 0) == 0;
        failed = !active;
    }
    ~ActingAsNobody()
    {
        if (active) {
            [[maybe_unused]] const int user = ::setresuid(0, 0, 0);
            [[maybe_unused]] const int group = ::setresgid(0, 0, 0);
        }
    }
    bool failed = false;

private:
    bool active = false;
};
#endif

// Qt's warnings while a test runs: the watcher must never make Qt complain about a path it cannot watch.
class QtWarnings
{
public:
    QtWarnings()
    {
        qtWarnings = 0;
        previous = qInstallMessageHandler(countWarnings);
    }
    ~QtWarnings() { qInstallMessageHandler(previous); }
    int count() const { return qtWarnings; }

private:
    QtMessageHandler previous;
};

} // namespace

class tst_folderwatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void followsTheStoredPathWhenTold();
    void keepsTheLastFolderAfterAnAnswer_data();
    void keepsTheLastFolderAfterAnAnswer();
    void neverReportsToAnotherFolder_data();
    void neverReportsToAnotherFolder();
    void logsAFolderItCannotWatch_data();
    void logsAFolderItCannotWatch();
    void logsUnreadableEntriesOnce();
    void followsTheFolderThroughItsAbsence_data();
    void followsTheFolderThroughItsAbsence();

private:
    QString folder(const QString &name) const { return root->filePath(name) + QLatin1Char('/'); }

    std::unique_ptr<QTemporaryDir> root;
};

void tst_folderwatcher::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(QDir(root->path()).mkpath(QStringLiteral("a/sub")));
    QVERIFY(QDir(root->path()).mkpath(QStringLiteral("b")));
    QVERIFY(touch(root->filePath(QStringLiteral("a/sub/file.txt"))));
}

void tst_folderwatcher::cleanup()
{
    root.reset();
}

void tst_folderwatcher::followsTheStoredPathWhenTold()
{
    LogCapture log;
    kyPathWatch watch;
    FolderWatcher watcher(watch);
    QVERIFY(watcher.watchedFolder().isEmpty());
    watch.setPath(folder(QStringLiteral("a")));
    // Told through the event loop, not by looking now and then: nothing has changed before it runs.
    QVERIFY(watcher.watchedFolder().isEmpty());
    QTRY_COMPARE(watcher.watchedFolder(), folder(QStringLiteral("a")));
    // The folder, its subfolder and the file in it.
    QCOMPARE(hostLines(log), QList<QByteArray>{"watching " + folder(QStringLiteral("a")).toUtf8() + " (3 entries)"});

    QVERIFY(touch(root->filePath(QStringLiteral("a/sub/file.txt"))));
    QTRY_VERIFY(watch.changed.load());
}

void tst_folderwatcher::keepsTheLastFolderAfterAnAnswer_data()
{
    QTest::addColumn<QString>("changedEntry");
    QTest::addColumn<QString>("nextWatch");
    QTest::addColumn<bool>("reportedAtOnce");
    QTest::addRow("a file written after the answer is reported as the same folder is watched again")
        << QStringLiteral("a/sub/file.txt") << QStringLiteral("a") << true;
    QTest::addRow("a file created after the answer is reported as the same folder is watched again")
        << QStringLiteral("a/new.txt") << QStringLiteral("a") << true;
    QTest::addRow("a change after the answer is not reported to a watch of another folder")
        << QStringLiteral("a/new.txt") << QStringLiteral("b") << false;
    QTest::addRow("no change after the answer, nothing is reported as the same folder is watched again")
        << QString() << QStringLiteral("a") << false;
}

void tst_folderwatcher::keepsTheLastFolderAfterAnAnswer()
{
    QFETCH(QString, changedEntry);
    QFETCH(QString, nextWatch);
    QFETCH(bool, reportedAtOnce);
    kyPathWatch watch;
    FolderWatcher watcher(watch);
    watch.setPath(folder(QStringLiteral("a")));
    QTRY_COMPARE(watcher.watchedFolder(), folder(QStringLiteral("a")));
    QVERIFY(touch(root->filePath(QStringLiteral("a/first.txt"))));
    QTRY_VERIFY(watch.changed.load());
    settle();
    answer(watch);
    settle();
    QCOMPARE(watcher.watchedFolder(), folder(QStringLiteral("a")));

    if (!changedEntry.isEmpty())
        QVERIFY(touch(root->filePath(changedEntry)));
    settle();
    // No watch is current, so nothing is raised yet: the flag would go to whichever folder came next.
    QVERIFY(!watch.changed);
    watch.setPath(folder(nextWatch));
    // Decided as the path is stored, before the monitor looks.
    QCOMPARE(watch.changed.load(), reportedAtOnce);
}

void tst_folderwatcher::neverReportsToAnotherFolder_data()
{
    QTest::addColumn<bool>("beforeTheNextPath");
    QTest::addRow("a change seen before another folder is stored is lowered as it is stored") << true;
    QTest::addRow("a change in the old folder before the watcher has moved is dropped") << false;
}

void tst_folderwatcher::neverReportsToAnotherFolder()
{
    QFETCH(bool, beforeTheNextPath);
    kyPathWatch watch;
    FolderWatcher watcher(watch);
    watch.setPath(folder(QStringLiteral("a")));
    QTRY_COMPARE(watcher.watchedFolder(), folder(QStringLiteral("a")));
    if (beforeTheNextPath) {
        // As after a time-out: the folder stays stored and a change raises the flag for it.
        QVERIFY(touch(root->filePath(QStringLiteral("a/late.txt"))));
        QTRY_VERIFY(watch.changed.load());
        watch.setPath(folder(QStringLiteral("b")));
    } else {
        // The watcher has not run since b was stored: the event below still comes from a's watch.
        watch.setPath(folder(QStringLiteral("b")));
        QVERIFY(touch(root->filePath(QStringLiteral("a/late.txt"))));
    }
    QVERIFY(!watch.changed);
    QTRY_COMPARE(watcher.watchedFolder(), folder(QStringLiteral("b")));
    QVERIFY(touch(root->filePath(QStringLiteral("a/later.txt"))));
    settle();
    QVERIFY(!watch.changed);

    QVERIFY(touch(root->filePath(QStringLiteral("b/mine.txt"))));
    QTRY_VERIFY(watch.changed.load());
}

void tst_folderwatcher::logsAFolderItCannotWatch_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("why");
    QTest::addRow("a folder that does not exist") << QStringLiteral("nowhere") << QByteArray(": no such folder");
    QTest::addRow("a file") << QStringLiteral("a/sub/file.txt") << QByteArray(": not a folder");
}

void tst_folderwatcher::logsAFolderItCannotWatch()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, why);
    LogCapture log;
    kyPathWatch watch;
    FolderWatcher watcher(watch);
    const QString path = folder(entry);
    watch.setPath(path);
    QTRY_COMPARE(watcher.watchedFolder(), path);
    // Stored again by a newer watch of the same path: the watcher is where it was, and says nothing new.
    watch.setPath(path);
    settle();
    const QList<QByteArray> lines = hostLines(log);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first(), "cannot watch " + path.toUtf8() + why);
    QCOMPARE(log.lines().first().priority, 300);
}

void tst_folderwatcher::logsUnreadableEntriesOnce()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows makes a folder unreadable through its access list, not its mode; Wine keeps no access "
          "list on the folders it maps, so none can be made unreadable there");
#endif
    // Root reads everything, so the child gives that up first; everyone else cannot read a mode 0 folder.
    const QString top = root->filePath(QStringLiteral("top"));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/open")));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/locked/deeper")));
    for (int i = 0; i < 20; ++i)
        QVERIFY(touch(top + QStringLiteral("/locked/deeper/%1.txt").arg(i)));
    const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                          | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(root->path(), everyone));
    QVERIFY(QFile::setPermissions(top, everyone));
    QVERIFY(QFile::setPermissions(top + QStringLiteral("/open"), everyone));
    QVERIFY(QFile::setPermissions(top + QStringLiteral("/locked"), QFileDevice::Permissions()));

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--watch-unreadable"), top + QLatin1Char('/')});
    QVERIFY(child.waitForStarted());
    const bool finished = child.waitForFinished(60000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    QFile::setPermissions(top + QStringLiteral("/locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(finished);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

void tst_folderwatcher::followsTheFolderThroughItsAbsence_data()
{
    QTest::addColumn<int>("routeNumber");
    QTest::addColumn<int>("placeNumber");
    const int temporary = int(Place::InATemporaryFolder);
    QTest::addRow("a folder deleted and made again is watched again, and its next change is reported")
        << int(Route::DeletedAndMadeAgain) << temporary;
    QTest::addRow("a folder renamed away and back is watched again, and its next change is reported")
        << int(Route::RenamedAwayAndBack) << temporary;
    QTest::addRow("a folder replaced by another in one moment is left for the new one, whose next change is reported")
        << int(Route::ReplacedInOneMoment) << temporary;
    QTest::addRow("a folder unreadable when it is stored is watched once readable, and its next change is reported")
        << int(Route::UnreadableThenReadable) << temporary;
    QTest::addRow("a folder missing when it is stored is watched once made, and its next change is reported")
        << int(Route::MissingThenMade) << temporary;
    // On Windows /x/A means the current drive's: its parent, X:/x, is as long as the path itself.
    QTest::addRow("a one-letter folder, its path without a drive letter, deleted and made again is watched again")
        << int(Route::DeletedAndMadeAgain) << int(Place::OneLetterWithoutItsDrive);
    QTest::addRow("a folder straight below the root (a drive's on Windows), deleted and made again is watched again")
        << int(Route::DeletedAndMadeAgain) << int(Place::StraightBelowTheRoot);
}

void tst_folderwatcher::followsTheFolderThroughItsAbsence()
{
    QFETCH(int, routeNumber);
    QFETCH(int, placeNumber);
    const auto route = Route(routeNumber);
    QString a = root->filePath(QStringLiteral("a"));
    QString path = folder(QStringLiteral("a"));
    std::unique_ptr<QTemporaryDir> elsewhere;
    switch (Place(placeNumber)) {
    case Place::InATemporaryFolder:
        break;
    case Place::OneLetterWithoutItsDrive:
#if defined(Q_OS_WIN)
        // On the current drive, so that the path without its letter names the same folder.
        elsewhere = std::make_unique<QTemporaryDir>(QDir::current().absoluteFilePath(QStringLiteral("watched-XXXXXX")));
        QVERIFY(elsewhere->isValid());
        a = elsewhere->filePath(QStringLiteral("A"));
        QVERIFY(a.at(1) == QLatin1Char(':'));
        path = a.mid(2) + QLatin1Char('/');
#else
        a = root->filePath(QStringLiteral("A"));
        path = a + QLatin1Char('/');
#endif
        QVERIFY(QDir().mkpath(a));
        break;
    case Place::StraightBelowTheRoot:
        elsewhere = std::make_unique<QTemporaryDir>(QDir::rootPath() + QStringLiteral("watched-XXXXXX"));
        if (!elsewhere->isValid())
            QSKIP(qPrintable(QStringLiteral("this user may make no folder in %1").arg(QDir::rootPath())));
        a = elsewhere->path();
        path = a + QLatin1Char('/');
        break;
    }
    const QString away = root->filePath(QStringLiteral("a-away"));
    const QString replacement = root->filePath(QStringLiteral("replacement"));
    const bool absentAtFirst = route == Route::UnreadableThenReadable || route == Route::MissingThenMade;
    if (route == Route::DeletedAndMadeAgain && !whyNoUserDeletesAWatchedFolder().isEmpty())
        QSKIP(qPrintable(whyNoUserDeletesAWatchedFolder()));
#if defined(Q_OS_WIN)
    if (route == Route::UnreadableThenReadable)
        QSKIP("Windows makes a folder unreadable through its access list, not its mode; Wine keeps no access "
              "list on the folders it maps, so none can be made unreadable there");
#endif
    if (route == Route::ReplacedInOneMoment) {
        QVERIFY(QDir().mkpath(replacement));
        QVERIFY(touch(replacement + QStringLiteral("/theirs.txt")));
    }
#if defined(Q_OS_LINUX)
    std::unique_ptr<ActingAsNobody> nobody;
    if (route == Route::UnreadableThenReadable) {
        nobody = std::make_unique<ActingAsNobody>(root->path());
        QVERIFY(!nobody->failed);
    }
#endif
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (route == Route::UnreadableThenReadable)
        QVERIFY(QFile::setPermissions(a, QFileDevice::Permissions()));
    if (route == Route::MissingThenMade)
        QVERIFY(QDir(a).removeRecursively());

    const QtWarnings warnings;
    LogCapture log;
    kyPathWatch watch;
    FolderWatcher watcher(watch);
    watch.setPath(path);
    QTRY_COMPARE(watcher.watchedFolder(), path);

    if (absentAtFirst) {
        const QByteArray why = route == Route::MissingThenMade ? ": no such folder" : ": cannot read it";
        QCOMPARE(hostLines(log), QList<QByteArray>{"cannot watch " + path.toUtf8() + why});
    } else {
        QCOMPARE(timesArmed(log, path), 1);
        // Its going is a change: the page reads it again, and finds nothing or another folder.
        switch (route) {
        case Route::DeletedAndMadeAgain: {
            const QString why = deleteAsAUserDoes(a);
            QVERIFY2(why.isEmpty(), qPrintable(why));
            break;
        }
        case Route::RenamedAwayAndBack:
            QVERIFY(QDir().rename(a, away));
            break;
        default:
            QVERIFY(QDir().rename(a, away));
            QVERIFY(QDir().rename(replacement, a));
            break;
        }
        QTRY_VERIFY(watch.changed.load());
        answer(watch);
    }
    settle();
    QVERIFY(!watch.changed);

    // Its coming back is a change too: whatever it holds now is news to the page.
    const int armedBefore = timesArmed(log, path);
    QElapsedTimer sinceBack;
    sinceBack.start();
    switch (route) {
    case Route::DeletedAndMadeAgain:
    case Route::MissingThenMade:
        QVERIFY(QDir().mkpath(a));
        break;
    case Route::RenamedAwayAndBack:
        QVERIFY(QDir().rename(away, a));
        break;
    case Route::UnreadableThenReadable:
        QVERIFY(QFile::setPermissions(a, readable));
        break;
    case Route::ReplacedInOneMoment:
        // Came back with the replacement: its report was raised for the watch that saw it go.
        break;
    }
    if (route != Route::ReplacedInOneMoment) {
        QTRY_COMPARE(timesArmed(log, path), armedBefore + 1);
        const qint64 armedUs = sinceBack.nsecsElapsed() / 1000;
        qInfo("watched again %lld us after it came back", static_cast<long long>(armedUs));
        // Seen while no watch was current, so kept for the next watch of the same folder.
        watch.setPath(path);
        QVERIFY(watch.changed.load());
        answer(watch);
    }

    // The next watch of the folder: quiet until something changes under it, then told at once.
    watch.setPath(path);
    settle();
    QVERIFY(!watch.changed);
    if (route == Route::ReplacedInOneMoment) {
        // The folder that left is not followed.
        QVERIFY(touch(away + QStringLiteral("/left-behind.txt")));
        settle();
        QVERIFY(!watch.changed);
    }
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    QVERIFY(touch(a + QStringLiteral("/after.txt")));
    QTRY_VERIFY(watch.changed.load());
    qInfo("a change reported %lld us after it was made", static_cast<long long>(sinceWrite.nsecsElapsed() / 1000));
    QCOMPARE(warnings.count(), 0);
}

int main(int argc, char *argv[])
{
    if (argc > 2 && std::strcmp(argv[1], "--watch-unreadable") == 0)
        return childWatchesUnreadable(argv[2]);
    QCoreApplication app(argc, argv);
    tst_folderwatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_folderwatcher.moc"
