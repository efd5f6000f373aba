// SPDX-License-Identifier: MIT
// No folder change is lost: pages that watch a folder, are told of a change and watch again, against real
// reference hosts, with the change made at every moment of the two windows where one used to vanish.
#include "childprocess.h"
#include "httpclient.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// When the change of one point is made: so long after the page's watch request, or so long after the
// answer that reported the change before (the page then re-reads for a while and watches again), or so
// long after the first watch of a folder the host is not watching yet.
enum class Moment { AfterRequest, AfterReport, AfterFirstWatch };

struct Point
{
    Moment moment;
    int delayMs;
};

QString describe(const Point &point)
{
    static const QString moments[] = {QStringLiteral("the watch request"), QStringLiteral("a reported change"),
                                      QStringLiteral("the first watch of a folder")};
    return QStringLiteral("a change %1 ms after %2").arg(point.delayMs).arg(moments[int(point.moment)]);
}

// The page's pause between a reported change and its next watch: every change of the after-report sweep
// falls while no watch of its folder is armed.
constexpr int reReadMs = 3050;
// A lost change shows as the time-out answer, about 240 s after the watch was taken.
constexpr int lostChangeShowsWithinMs = 300 * 1000;

QByteArray watchCommand(const QString &folder, int taskId)
{
    return QJsonDocument(QJsonObject{
        {QStringLiteral("function"), QStringLiteral("path_change_monitor")},
        // Task ids compare as text: zero-padded, they rise.
        {QStringLiteral("task_id"), QStringLiteral("%1").arg(taskId, 6, 10, QLatin1Char('0'))},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("target_path"), folder}}}}).toJson(QJsonDocument::Compact);
}

// One reference host and the page that talks to it.
class Page : public QObject
{
public:
    Page(const QString &workDir, int index)
        : name(QStringLiteral("host %1").arg(index))
        , firstFolder(QDir(workDir).filePath(QStringLiteral("watched-%1").arg(index)))
        , folder(firstFolder)
        , other(QDir(workDir).filePath(QStringLiteral("other-%1").arg(index)))
    {
        QDir().mkpath(folder);
        QDir().mkpath(other);
        // Read as it comes, or the host would block on a full pipe; only the lines saying what it watches
        // are kept.
        connect(&host, &QProcess::readyReadStandardError, this, [this] {
            logTail += host.readAllStandardError();
            int end;
            while ((end = logTail.indexOf('\n')) >= 0) {
                const QByteArray line = logTail.left(end);
                logTail.remove(0, end + 1);
                const int at = line.indexOf("] watching ");
                if (at >= 0)
                    armed.append(line.mid(at + 11, line.lastIndexOf(" (") - at - 11));
            }
        });
    }

    ~Page() override
    {
        endChild(host);
    }

    bool startHost()
    {
        host.start(QStringLiteral(KY_HOST_BINARY), referenceHostArguments());
        port = listeningPortOf(host);
        return port != 0;
    }

    // Sends a command on a connection of its own; onSent runs once the request has left.
    void request(const QByteArray &command, std::function<void(const QJsonObject &)> onAnswer,
                 std::function<void()> onSent = {})
    {
        auto *socket = new QTcpSocket(this);
        auto received = std::make_shared<QByteArray>();
        const QByteArray bytes = pageGet(command, "w");
        connect(socket, &QTcpSocket::connected, this, [socket, bytes, onSent] {
            socket->write(bytes);
            socket->flush();
            if (onSent)
                onSent();
        });
        connect(socket, &QTcpSocket::readyRead, this, [socket, received] { *received += socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [socket, received, onAnswer] {
            *received += socket->readAll();
            socket->deleteLater();
            onAnswer(QJsonDocument::fromJson(decodeBody(parseAnswer(*received).body, "w")).object());
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }

    void watch(const QString &target, std::function<void(int code)> onAnswer, std::function<void()> onSent = {})
    {
        request(watchCommand(target, ++taskId), [onAnswer](const QJsonObject &answer) {
            onAnswer(answer.value(QStringLiteral("code")).toInt(-100));
        }, std::move(onSent));
    }

    // One change, one file-system event: a new folder. A file written comes as several events, and one
    // arriving after the answer would be taken for a change of the next point.
    void change(const QString &where)
    {
        QDir(where).mkdir(QStringLiteral("c%1").arg(++changes));
    }

    // The first watch of a folder the host is not watching races the arming of the host's own watch,
    // which no page can see. The host's log says when it is armed; one change then.
    void prime(std::function<void()> then)
    {
        const QByteArray expected = QDir::fromNativeSeparators(folder).toUtf8() + '/';
        watch(folder, [this, then](int code) {
            if (code != 0)
                return finish(QStringLiteral("%1: the first watch was answered %2").arg(name).arg(code));
            then();
        }, [this, expected] {
            auto *poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, [this, poll, expected] {
                if (!armed.contains(expected))
                    return;
                poll->deleteLater();
                change(folder);
            });
            poll->start(10);
        });
    }

    void sweep(const QList<Point> &toRun)
    {
        points = toRun;
        prime([this] { nextPoint(); });
    }

    void nextPoint()
    {
        if (points.isEmpty())
            return finish();
        const Point point = points.takeFirst();
        // A first watch is of a folder never watched before, which the page then stays with.
        if (point.moment == Moment::AfterFirstWatch) {
            folder = QStringLiteral("%1-%2").arg(firstFolder).arg(taskId + 1);
            QDir().mkpath(folder);
        }
        const QString target = folder;
        auto *changeTimer = new QTimer(this);
        changeTimer->setSingleShot(true);
        changeTimer->setTimerType(Qt::PreciseTimer);
        auto changed = std::make_shared<bool>(false);
        connect(changeTimer, &QTimer::timeout, this, [this, changed, target] {
            change(target);
            *changed = true;
        });
        const auto onAnswer = [this, point, changeTimer, changed](int code) {
            changeTimer->stop();
            changeTimer->deleteLater();
            if (!*changed)
                return finish(QStringLiteral("%1: %2: the watch was answered %3 before the change was made")
                                  .arg(name, describe(point)).arg(code));
            if (code != 0)
                return finish(QStringLiteral("%1: %2: answered %3, the change was lost")
                                  .arg(name, describe(point)).arg(code));
            reported.append(point.delayMs);
            nextPoint();
        };
        if (point.moment != Moment::AfterReport) {
            watch(target, onAnswer, [changeTimer, point] { changeTimer->start(point.delayMs); });
        } else {
            changeTimer->start(point.delayMs);
            QTimer::singleShot(reReadMs, Qt::PreciseTimer, this, [this, onAnswer] { watch(folder, onAnswer); });
        }
    }

    // Right after a change in the watched folder is reported, the page watches another folder, and the
    // first folder goes on changing for 3 s, all through the time the host may still be watching it.
    void otherFolder()
    {
        prime([this] {
            auto displaced = std::make_shared<bool>(false);
            watch(other, [this, displaced](int code) {
                if (!*displaced)
                    return finish(QStringLiteral("%1: the watch of the other folder was answered %2 while only "
                                                 "the first folder changed").arg(name).arg(code));
                if (code != -1)
                    return finish(QStringLiteral("%1: the displaced watch of the other folder was answered %2")
                                      .arg(name).arg(code));
                // Now a change where the page looks, for the newer watch.
                change(other);
            });
            auto pending = std::make_shared<int>(31);
            for (int ms = 0; ms <= 3000; ms += 100) {
                QTimer::singleShot(ms, Qt::PreciseTimer, this, [this, pending, displaced] {
                    change(folder);
                    if (--*pending == 0)
                        displaceWatch(displaced);
                });
            }
        });
    }

    // Once the host has answered a command of its own it has handled the file-system events before it;
    // then a newer watch of the same folder takes over, and the older one is answered busy, not changed.
    void displaceWatch(std::shared_ptr<bool> displaced)
    {
        request(R"({"function":"get_cur_user","task_id":1})", [this, displaced](const QJsonObject &answer) {
            if (answer.isEmpty())
                return finish(QStringLiteral("%1: no answer to a host command").arg(name));
            if (finished)
                return;
            *displaced = true;
            watch(other, [this](int code) {
                if (code != 0)
                    return finish(QStringLiteral("%1: the newer watch of the other folder was answered %2 for a "
                                                 "change there").arg(name).arg(code));
                reported.append(0);
                finish();
            });
        });
    }

    void finish(const QString &failure = QString())
    {
        if (finished)
            return;
        finished = true;
        if (!failure.isEmpty())
            failures.append(failure);
        for (const Point &point : std::as_const(points))
            failures.append(QStringLiteral("%1: %2: not run").arg(name, describe(point)));
        points.clear();
    }

    bool finished = false;
    QStringList failures;
    QList<int> reported;

private:
    const QString name;
    const QString firstFolder;
    // The folder the page watches now.
    QString folder;
    const QString other;
    QProcess host;
    QByteArray logTail;
    QList<QByteArray> armed;
    quint16 port = 0;
    int taskId = 0;
    int changes = 0;
    QList<Point> points;
};

// Hands the points out so that every host is busy about as long: a point costs its wait for the change,
// and the worker's next poll after it, up to 2 s.
std::vector<QList<Point>> share(QList<Point> points, int hosts)
{
    const auto cost = [](const Point &p) {
        return p.moment == Moment::AfterReport ? reReadMs : (p.delayMs / 2000 + 1) * 2000;
    };
    std::sort(points.begin(), points.end(), [&](const Point &a, const Point &b) { return cost(a) > cost(b); });
    std::vector<QList<Point>> shares(static_cast<std::size_t>(hosts));
    std::vector<int> load(static_cast<std::size_t>(hosts), 0);
    for (const Point &point : std::as_const(points)) {
        const auto least = std::size_t(std::min_element(load.begin(), load.end()) - load.begin());
        shares[least].append(point);
        load[least] += cost(point);
    }
    return shares;
}

} // namespace

class tst_nochangelost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void everyChangeIsReported();
    void changeInAnotherFolderIsNeverReported();

private:
    bool startPages(int count);
    QStringList waitForPages();

    std::unique_ptr<QTemporaryDir> work;
    std::vector<std::unique_ptr<Page>> pages;
};

void tst_nochangelost::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
}

void tst_nochangelost::cleanup()
{
    pages.clear();
    work.reset();
}

bool tst_nochangelost::startPages(int count)
{
    for (int i = 0; i < count; ++i) {
        pages.push_back(std::make_unique<Page>(work->path(), i + 1));
        if (!pages.back()->startHost())
            return false;
    }
    return true;
}

QStringList tst_nochangelost::waitForPages()
{
    const bool allDone = QTest::qWaitFor([this] {
        return std::all_of(pages.begin(), pages.end(), [](const auto &page) { return page->finished; });
    }, lostChangeShowsWithinMs);
    QStringList failures;
    for (const auto &page : pages) {
        page->finish(QStringLiteral("still waiting for an answer"));
        failures += page->failures;
    }
    if (!allDone)
        failures.prepend(QStringLiteral("some watches were never answered"));
    return failures;
}

void tst_nochangelost::everyChangeIsReported()
{
    // Every 100 ms from 0 to 3 s, in both windows, shared by hosts running side by side. A folder the
    // host is not watching yet takes it a few milliseconds to arm once the request is in, and a change
    // before that cannot be seen: for first watches the sweep begins at 200 ms, where one was lost
    // when the worker took its queue once per 2 s sleep.
    QList<Point> points;
    for (int ms = 0; ms <= 3000; ms += 100) {
        points.append({Moment::AfterRequest, ms});
        points.append({Moment::AfterReport, ms});
        if (ms >= 200)
            points.append({Moment::AfterFirstWatch, ms});
    }
    const int hostCount = 30;
    QVERIFY(startPages(hostCount));
    const std::vector<QList<Point>> shares = share(points, hostCount);
    for (int i = 0; i < hostCount; ++i)
        pages[std::size_t(i)]->sweep(shares[std::size_t(i)]);

    const QStringList failures = waitForPages();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    int reported = 0;
    for (const auto &page : pages)
        reported += page->reported.size();
    QCOMPARE(reported, points.size());
}

void tst_nochangelost::changeInAnotherFolderIsNeverReported()
{
    QVERIFY(startPages(1));
    pages.front()->otherFolder();
    const QStringList failures = waitForPages();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    QCOMPARE(pages.front()->reported.size(), 1);
}

QTEST_GUILESS_MAIN(tst_nochangelost)
#include "tst_nochangelost.moc"
