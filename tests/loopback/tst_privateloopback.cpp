// SPDX-License-Identifier: MIT
// Tests that need the port range get a loopback of their own: they pass while this process, standing
// for a running client, holds ports of the range on the machine's loopback.
#include <QtCore/QProcess>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>

#include <memory>
#include <vector>

// Runs single functions of other test programs as child processes and turns their exit codes into
// its own verdict. initTestCase() comes first and fills held, whose listeners stay open as long as
// this object, so the ports are taken before a data row runs. A row names a program and one
// function in it. The test hands both to KY_PRIVATE_LOOPBACK, run by KY_SH, then waits up to two
// minutes and passes, skips or fails.
class tst_privateloopback : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rangeTestsPassWhilePortsAreHeld_data();
    void rangeTestsPassWhilePortsAreHeld();

private:
    std::vector<std::unique_ptr<QTcpServer>> held;
};

void tst_privateloopback::initTestCase()
{
    // Whatever else holds them is as good: taken is what matters.
    for (const quint16 port : {quint16(10301), quint16(10302)}) {
        auto server = std::make_unique<QTcpServer>();
        if (server->listen(QHostAddress::LocalHost, port))
            held.push_back(std::move(server));
    }
    // A second listen has to fail for both ports, whoever holds them; otherwise the rows would
    // pass without showing anything.
    for (const quint16 port : {quint16(10301), quint16(10302)}) {
        QTcpServer probe;
        QVERIFY2(!probe.listen(QHostAddress::LocalHost, port), "a port meant to be taken is free");
    }
}

void tst_privateloopback::rangeTestsPassWhilePortsAreHeld_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("function");

    QTest::newRow("a test that needs the first two ports free passes")
        << QStringLiteral(KY_LIFECYCLE_TEST) << QStringLiteral("takenPortsAreSkipped");
    QTest::newRow("a test that needs the whole range free passes")
        << QStringLiteral(KY_LIFECYCLE_TEST) << QStringLiteral("noFreePortAsksTheHostToExit");
#ifdef KY_SAMPLE_TEST
    QTest::newRow("a test whose host must find the range full passes")
        << QStringLiteral(KY_SAMPLE_TEST) << QStringLiteral("noFreePortEndsItWith255");
#endif
}

void tst_privateloopback::rangeTestsPassWhilePortsAreHeld()
{
    QFETCH(QString, program);
    QFETCH(QString, function);

    QProcess test;
    test.setProcessChannelMode(QProcess::MergedChannels);
    test.start(QStringLiteral(KY_SH), {QStringLiteral(KY_PRIVATE_LOOPBACK), program, function});
    QVERIFY(test.waitForStarted());
    const bool ended = test.waitForFinished(120000);
    if (!ended) {
        // kill() does not wait for the end, so the second wait makes sure the child is gone before
        // its output is read and the QProcess is destroyed.
        test.kill();
        test.waitForFinished();
    }
    const QByteArray output = test.readAll();
    QVERIFY2(ended, "the test did not end");
    // 77 means the child could not run here, and its output becomes the reason for the skip. This
    // has to come before the check for 0, which would count it as a failure.
    if (test.exitCode() == 77)
        QSKIP(output.constData());
    QVERIFY2(test.exitStatus() == QProcess::NormalExit && test.exitCode() == 0, output.constData());
}

QTEST_GUILESS_MAIN(tst_privateloopback)
#include "tst_privateloopback.moc"
