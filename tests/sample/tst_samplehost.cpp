// SPDX-License-Identifier: MIT
// The README's host sample, run as a host would be: it must answer what it says it answers.
#include "childprocess.h"
#include "httpclient.h"

#include <QtCore/QProcess>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>

#include <memory>
#include <vector>

namespace {

// Alone on its loopback (the test runs in a network namespace of its own), the sample takes the first
// port of the range.
constexpr quint16 samplePort = 10301;

} // namespace

class tst_samplehost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void answers_data();
    void answers();
    void forceClosePubEndsItWithZero();
    void noFreePortEndsItWith255();

private:
    bool startSample();
    QByteArray send(const QByteArray &command);

    std::unique_ptr<QProcess> sample;
};

bool tst_samplehost::startSample()
{
    sample = std::make_unique<QProcess>();
    sample->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sample->start(QStringLiteral(KY_SAMPLE_BINARY), QStringList());
    if (!sample->waitForStarted())
        return false;
    // It announces nothing: it is ready once its port accepts.
    return QTest::qWaitFor([this] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, samplePort);
        return probe.waitForConnected(200) || sample->state() == QProcess::NotRunning;
    }, 15000) && sample->state() == QProcess::Running;
}

void tst_samplehost::cleanup()
{
    if (sample && sample->state() != QProcess::NotRunning) {
        sample->kill();
        sample->waitForFinished();
    }
    sample.reset();
}

QByteArray tst_samplehost::send(const QByteArray &command)
{
    const HttpAnswer answer = parseAnswer(exchange(samplePort, pageGet(command, "cb"), 20000));
    return decodeBody(answer.body, "cb");
}

void tst_samplehost::answers_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("get_umid is answered by the sample with its umid")
        << QByteArray(R"({"function":"get_umid","task_id":7,"data":{}})")
        << QByteArray(R"({"code":0,"error":"ok","task_id":7,"umid":"sample-umid"})");
    QTest::newRow("the name is matched without regard to letter case")
        << QByteArray(R"({"function":"GET_UMID","task_id":"a"})")
        << QByteArray(R"({"code":0,"error":"ok","task_id":"a","umid":"sample-umid"})");
    QTest::newRow("a name the sample does not know is turned away")
        << QByteArray(R"({"function":"log_in","task_id":8,"data":{"account_name":"x"}})")
        << QByteArray(R"({"code":-2,"error":"error, invalid commond.","task_id":8})");
    QTest::newRow("is_installed is answered by the library, not the sample")
        << QByteArray(R"({"function":"is_installed","task_id":9})")
        << QByteArray(R"({"client_version":"0.9.8","code":0,"error":"connect is ok.","task_id":9})");
}

void tst_samplehost::answers()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QVERIFY(startSample());
    const QByteArray first = send(command);
    // The sample, like any host, refuses a peer whose user it cannot tell: where the tests serve every
    // user because the system does not always name a connection's process (Wine), it may refuse them.
    if (testServesOtherUsers() && first == "no support req from law-breaker")
        QSKIP("this system named no process for the test's connection, and the sample refused it");
    QCOMPARE(first, answer);
    // Answered once and released: the next command is not told the host is busy.
    QCOMPARE(send(command), answer);
}

void tst_samplehost::forceClosePubEndsItWithZero()
{
    QVERIFY(startSample());
    const QByteArray said = decodeBody(
        parseAnswer(exchange(samplePort, pageGet(R"({"function":"force_close_pub","task_id":1})", "cb"), 2000)).body, "cb");
    if (testServesOtherUsers() && said == "no support req from law-breaker")
        QSKIP("this system named no process for the test's connection, and the sample refused it");
    // The exchange spins the event loop: the process may have been reaped already.
    QVERIFY2(QTest::qWaitFor([this] { return sample->state() == QProcess::NotRunning; }, 15000),
             "the sample did not exit after force_close_pub");
    QCOMPARE(sample->exitStatus(), QProcess::NormalExit);
    QCOMPARE(sample->exitCode(), 0);
}

void tst_samplehost::noFreePortEndsItWith255()
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    for (quint32 p = samplePort; p < samplePort + 1000u; ++p) {
        auto server = std::make_unique<QTcpServer>();
        QVERIFY2(server->listen(QHostAddress::LocalHost, quint16(p)), "the range must be free for this test");
        held.push_back(std::move(server));
    }
    sample = std::make_unique<QProcess>();
    sample->start(QStringLiteral(KY_SAMPLE_BINARY), QStringList());
    QVERIFY(sample->waitForStarted());
    QVERIFY2(QTest::qWaitFor([this] { return sample->state() == QProcess::NotRunning; }, 30000),
             "the sample kept running without a port");
    QCOMPARE(sample->exitStatus(), QProcess::NormalExit);
    QCOMPARE(sample->exitCode(), exitCodeOfMinusOne);
}

QTEST_GUILESS_MAIN(tst_samplehost)
#include "tst_samplehost.moc"
