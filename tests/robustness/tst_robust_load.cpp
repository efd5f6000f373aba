// SPDX-License-Identifier: MIT
// Many pages at once: each must get its own answer, and idle connections must not crowd out the rest.
#include "httpclient.h"
#include "robustserver.h"

#include <QtTest/QTest>

#include <memory>
#include <vector>

namespace {

constexpr int clientCount = 300;
constexpr int idleCount = 500;

const QString isInstalled = QStringLiteral("is_installed");
const QString stateService = QStringLiteral("state_service");
const QString hostCommand = QStringLiteral("get_cur_user");

QString functionFor(int i)
{
    static const QString functions[] = {isInstalled, stateService, hostCommand};
    return functions[i % 3];
}

// What page i must get back, given the answer it did get: library answers are fixed; a host command
// is either answered by the host or turned away as busy, and both carry the page's task id.
QString wrongness(int i, const QJsonObject &answer)
{
    const QString taskId = QStringLiteral("page-%1").arg(i);
    if (answer.value(QStringLiteral("task_id")).toString() != taskId)
        return QStringLiteral("task id %1 instead of %2").arg(answer.value(QStringLiteral("task_id")).toString(), taskId);
    const int code = answer.value(QStringLiteral("code")).toInt(-99);
    const QString error = answer.value(QStringLiteral("error")).toString();
    const QString function = functionFor(i);
    if (function == isInstalled && (code != 0 || error != QLatin1String("connect is ok.")
                                    || answer.value(QStringLiteral("client_version")).toString() != QLatin1String("0.9.8")))
        return QStringLiteral("not the is_installed answer");
    if (function == stateService && (code != 0 || answer.value(QStringLiteral("data")).toString() != QLatin1String("busy")))
        return QStringLiteral("not the state_service answer");
    if (function == hostCommand && !(code == 0 && error == QLatin1String("ok"))
        && !(code == -1 && error == QLatin1String("busy, please wait for a moment.")))
        return QStringLiteral("neither the host's answer nor busy");
    return QString();
}

} // namespace

class tst_robust_load : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void manyPagesEachGetTheirOwnAnswer_data();
    void manyPagesEachGetTheirOwnAnswer();
    void idleConnectionsDoNotStopOthers();
};

void tst_robust_load::initTestCase()
{
    // Both ends of every connection live in this process.
    QVERIFY(raiseFileLimit(2 * (clientCount + idleCount) + 256));
}

void tst_robust_load::manyPagesEachGetTheirOwnAnswer_data()
{
    QTest::addColumn<int>("hostMode");
    QTest::newRow("host answers inside the emission") << int(EchoHost::Mode::AtOnce);
    QTest::newRow("host answers on the next turn") << int(EchoHost::Mode::NextTurn);
}

void tst_robust_load::manyPagesEachGetTheirOwnAnswer()
{
    QFETCH(int, hostMode);
    RobustServer server;
    QVERIFY(server.port() != 0);
    server.host().mode = EchoHost::Mode(hostMode);

    // All connected before any request leaves, so that every request is in flight at once.
    std::vector<std::unique_ptr<RawClient>> pages;
    for (int i = 0; i < clientCount; ++i) {
        pages.push_back(std::make_unique<RawClient>());
        QVERIFY2(pages.back()->connectTo(server.port()), qPrintable(QStringLiteral("page %1").arg(i)));
    }
    for (int i = 0; i < clientCount; ++i) {
        const QByteArray command = commandText(functionFor(i), QStringLiteral("page-%1").arg(i));
        pages[std::size_t(i)]->send(i % 2 ? pagePost(command) : pageGet(command));
    }
    QVERIFY(QTest::qWaitFor([&] {
        for (const auto &page : pages) {
            if (!page->closedByServer())
                return false;
        }
        return true;
    }, 120000));

    int hostAnswers = 0;
    for (int i = 0; i < clientCount; ++i) {
        const QJsonObject answer = answerObject(pages[std::size_t(i)]->received());
        const QString wrong = wrongness(i, answer);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("page %1: %2").arg(i).arg(wrong)));
        if (functionFor(i) == hostCommand && answer.value(QStringLiteral("code")).toInt() == 0)
            ++hostAnswers;
    }
    QCOMPARE(hostAnswers, server.host().commandsSeen());
    QVERIFY(server.waitUntilClean());
}

void tst_robust_load::idleConnectionsDoNotStopOthers()
{
    RobustServer server;
    QVERIFY(server.port() != 0);

    // Idle in every way a page can be: silent, or stopped part-way through its request line.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < idleCount; ++i) {
        idle.push_back(std::make_unique<RawClient>());
        QVERIFY2(idle.back()->connectTo(server.port()), qPrintable(QStringLiteral("idle %1").arg(i)));
        if (i % 2)
            idle.back()->send("GET /?params=");
    }
    QVERIFY(QTest::qWaitFor([&] { return server.connectionsLeft() >= 2 * idleCount; }, 60000));

    for (int i = 0; i < 20; ++i) {
        const QString taskId = QStringLiteral("busy-server-%1").arg(i);
        const QJsonObject answer = answerObject(exchange(server.port(), pageGet(commandText(isInstalled, taskId))));
        QCOMPARE(answer.value(QStringLiteral("task_id")).toString(), taskId);
        QCOMPARE(answer.value(QStringLiteral("error")).toString(), QStringLiteral("connect is ok."));
    }
    for (const auto &page : idle)
        QVERIFY(!page->closedByServer());

    idle.clear();
    QVERIFY(server.waitUntilClean());
}

QTEST_GUILESS_MAIN(tst_robust_load)
#include "tst_robust_load.moc"
