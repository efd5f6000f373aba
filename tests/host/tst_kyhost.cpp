#include "kylog.h"
#include "kyutils.h"
#include "logcapture.h"

#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>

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
};

void tst_kyhost::formatsPrintfStyle_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");
    QTest::addRow("short message padded to 40 columns") << QByteArray("abc") << QByteArray("abc").leftJustified(40, ' ');
    QTest::addRow("exactly 40 characters unchanged") << QByteArray(40, 'x') << QByteArray(40, 'x');
    QTest::addRow("GBK bytes passed unchanged") << QByteArray("\xbc\xe0\xcc\xfd") << QByteArray("\xbc\xe0\xcc\xfd").leftJustified(40, ' ');
}

void tst_kyhost::formatsPrintfStyle()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    LogCapture capture;
    kyLog::log("LocalServer", kyLog::Info, "%s%s%-40s", "", "", message.constData());
    QCOMPARE(capture.lines().size(), 1);
    QCOMPARE(capture.lines().first().message, expected);
}

void tst_kyhost::longMessagesAreWhole()
{
    LogCapture capture;
    const QByteArray big(5000, 'q');
    kyLog::log("M", kyLog::Error, "%s|%d", big.constData(), 42);
    QCOMPARE(capture.lines().first().message, big + "|42");
}

void tst_kyhost::sinkReceivesModuleAndPriority()
{
    LogCapture capture;
    kyLog::log("kyMonitorThreadObj", kyLog::Error, "x");
    QCOMPARE(capture.lines().first().module, std::string("kyMonitorThreadObj"));
    QCOMPARE(capture.lines().first().priority, 300);
}

void tst_kyhost::concurrentLinesStayWhole()
{
    LogCapture capture;
    std::atomic<bool> go{false};
    auto writer = [&go](char c) {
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
    const auto lines = capture.lines();
    QCOMPARE(lines.size(), 1000);
    for (const auto &line : lines)
        QVERIFY(line.message == QByteArray(100, 'a') || line.message == QByteArray(100, 'b'));
}

void tst_kyhost::pathWatchKeepsPathAndFlag()
{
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

QTEST_GUILESS_MAIN(tst_kyhost)
#include "tst_kyhost.moc"
