// SPDX-License-Identifier: MIT
// Pages that vanish at every point of an exchange: the server must keep serving the others and keep
// nothing of the page that is gone, and an answer that comes late must reach nobody else.
#include "httpclient.h"
#include "logcapture.h"
#include "robustserver.h"

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include "qhttpserver.h"

#include <QtCore/QPointer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

const QString isInstalled = QStringLiteral("is_installed");
const QString hostCommand = QStringLiteral("get_cur_user");
const QString watch = QStringLiteral("path_change_monitor");

QByteArray watchRequest(const QString &taskId)
{
    QJsonObject data;
    data.insert(QStringLiteral("target_path"), QDir::tempPath());
    return pageGet(commandText(watch, taskId, data));
}

enum class Wait { Nothing, HostHolds, WatchQueued };

// Closing with a zero linger time resets the connection instead of ending it.
void resetConnection(QTcpSocket &socket)
{
    linger off{};
    off.l_onoff = 1;
    off.l_linger = 0;
    setsockopt(socket.socketDescriptor(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&off), sizeof off);
    socket.abort();
}

} // namespace

class tst_robust_vanish : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pageVanishes_data();
    void pageVanishes();
    void watchAnswersReachOnlyTheirOwnPage();
    void staleWatchAnswerSkipsAPageAtTheSameAddress();
    void clientResetsRightAfterItsRequest_data();
    void clientResetsRightAfterItsRequest();
};

void tst_robust_vanish::pageVanishes_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("waitFor");

    const QByteArray post = pagePost(commandText(isInstalled, QStringLiteral("p")));
    QTest::newRow("before a byte") << QByteArray() << int(Wait::Nothing);
    QTest::newRow("mid request line") << QByteArray("GET /?params=eyJmdW5jdGlvbi") << int(Wait::Nothing);
    QTest::newRow("mid headers") << QByteArray("GET /?params=e30%3D HTTP/1.1\r\nHost: 127.0") << int(Wait::Nothing);
    QTest::newRow("mid header name") << QByteArray("GET / HTTP/1.1\r\nHo") << int(Wait::Nothing);
    QTest::newRow("mid body") << post.left(post.size() - 5) << int(Wait::Nothing);
    QTest::newRow("mid chunked body") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\neyJm")
                                      << int(Wait::Nothing);
    QTest::newRow("while the host holds the answer") << pageGet(commandText(hostCommand, QStringLiteral("h")))
                                                     << int(Wait::HostHolds);
    QTest::newRow("while the worker holds a watch") << watchRequest(QStringLiteral("w")) << int(Wait::WatchQueued);
}

void tst_robust_vanish::pageVanishes()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, waitFor);
    RobustServer server;
    QVERIFY(server.port() != 0);
    server.host().mode = EchoHost::Mode::Hold;

    {
        RawClient page;
        QVERIFY(page.connectTo(server.port()));
        QVERIFY(QTest::qWaitFor([&] { return server.connectionsLeft() > 0; }));
        if (!sent.isEmpty())
            page.send(sent);
        switch (Wait(waitFor)) {
        case Wait::Nothing:
            // Whatever the server does with a partial request, it must not answer it.
            QVERIFY(page.staysQuiet(50));
            break;
        case Wait::HostHolds:
            QVERIFY(QTest::qWaitFor([&] { return server.host().heldCount() == 1; }));
            break;
        case Wait::WatchQueued:
            QVERIFY(QTest::qWaitFor([&] { return HttpServerFactory::pendingAnswers(server.get()) == 1; }));
            break;
        }
        page.close();
    }
    QVERIFY(server.waitUntilClean());

    // The host's late answer finds no page and must still open the gate for the next command.
    server.host().answerHeld();
    QCOMPARE(HttpServerFactory::busy(server.get()), 0);
    QCOMPARE(HttpServerFactory::pendingAnswers(server.get()), 0);

    server.host().mode = EchoHost::Mode::AtOnce;
    const QJsonObject installed = answerObject(exchange(server.port(), pageGet(commandText(isInstalled, QStringLiteral("next")))));
    QCOMPARE(installed.value(QStringLiteral("task_id")).toString(), QStringLiteral("next"));
    QCOMPARE(installed.value(QStringLiteral("error")).toString(), QStringLiteral("connect is ok."));
    const QJsonObject hosted = answerObject(exchange(server.port(), pageGet(commandText(hostCommand, QStringLiteral("next-host")))));
    QCOMPARE(hosted.value(QStringLiteral("task_id")).toString(), QStringLiteral("next-host"));
    QCOMPARE(hosted.value(QStringLiteral("error")).toString(), QStringLiteral("ok"));
    QVERIFY(server.waitUntilClean());
}

// The worker answers a watch by the key of its page. A page that vanished leaves that key behind, and
// the next page's response is likely to be made at the same address: the old watch's answer must not
// be delivered to it. Several rounds, because the address is only likely, not certain, to come back.
void tst_robust_vanish::watchAnswersReachOnlyTheirOwnPage()
{
    RobustServer server;
    QVERIFY(server.port() != 0);

    for (int round = 0; round < 20; ++round) {
        const QString prefix = QStringLiteral("w%1-").arg(round, 4, 10, QLatin1Char('0'));
        {
            // Watch 1 vanishes while it is pending.
            RawClient gone;
            QVERIFY(gone.connectTo(server.port()));
            gone.send(watchRequest(prefix + QLatin1Char('1')));
            QVERIFY(QTest::qWaitFor([&] { return HttpServerFactory::pendingAnswers(server.get()) == 1; }));
        }
        QVERIFY(server.waitUntilClean());

        // Watch 2 displaces watch 1; watch 3 then displaces watch 2, whose page must get its own answer.
        RawClient second;
        QVERIFY(second.connectTo(server.port()));
        second.send(watchRequest(prefix + QLatin1Char('2')));
        QVERIFY(QTest::qWaitFor([&] { return HttpServerFactory::pendingAnswers(server.get()) == 1; }));
        RawClient third;
        QVERIFY(third.connectTo(server.port()));
        third.send(watchRequest(prefix + QLatin1Char('3')));
        QVERIFY(second.waitForClose(20000));

        const QJsonObject answer = answerObject(second.received());
        QVERIFY2(answer.value(QStringLiteral("task_id")).toString() == prefix + QLatin1Char('2'),
                 qPrintable(QStringLiteral("round %1: watch 2's page got %2").arg(round).arg(
                     QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)))));
        const int code = answer.value(QStringLiteral("code")).toInt();
        QVERIFY2(code == -1 || code == -5, qPrintable(QString::number(code)));
        third.close();
        QVERIFY(server.waitUntilClean());
    }
}

// The same hazard without waiting for the allocator: a watch left by a page that is gone, keyed by the
// address the next page's response now has. Its answer belongs to nobody alive.
void tst_robust_vanish::staleWatchAnswerSkipsAPageAtTheSameAddress()
{
    RobustServer server;
    QVERIFY(server.port() != 0);
    QPointer<QHttpResponse> pageResponse;
    for (QHttpServer *listener : server.get().findChildren<QHttpServer *>())
        connect(listener, &QHttpServer::newRequest, this, [&](QHttpRequest *, QHttpResponse *resp) { pageResponse = resp; });

    RawClient page;
    QVERIFY(page.connectTo(server.port()));
    page.send(watchRequest(QStringLiteral("2")));
    QVERIFY(QTest::qWaitFor([&] { return HttpServerFactory::pendingAnswers(server.get()) == 1; }));
    QVERIFY(pageResponse);

    // A watch the worker finds after the page's own, with a smaller id, so that it is turned away at
    // once. Put on the queue directly: it stands for one queued by a page that is gone.
    monitorReqStru stale;
    stale.resMap.insert(QStringLiteral("task_id"), QStringLiteral("1"));
    stale.path = QDir::tempPath().toUtf8() + '/';
    stale.resp = pageResponse.data();
    HttpServerFactory::queueAtOnce(server.get(), {stale});

    RawClient newer;
    QVERIFY(newer.connectTo(server.port()));
    newer.send(watchRequest(QStringLiteral("3")));
    QVERIFY(page.waitForClose(20000));
    QCOMPARE(answerObject(page.received()).value(QStringLiteral("task_id")).toString(), QStringLiteral("2"));
    newer.close();
    QVERIFY(server.waitUntilClean());
}

void tst_robust_vanish::clientResetsRightAfterItsRequest_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("resetBeforeAccept");

    const QByteArray get = pageGet(commandText(isInstalled, QStringLiteral("r")));
    const QByteArray host = pageGet(commandText(hostCommand, QStringLiteral("r")));
    const QByteArray post = pagePost(commandText(hostCommand, QStringLiteral("r")));
    QTest::newRow("a GET reset before the server took the connection") << get << true;
    QTest::newRow("a host command reset before the server took the connection") << host << true;
    QTest::newRow("a POST reset before the server took the connection") << post << true;
    QTest::newRow("a GET reset after the server took the connection") << get << false;
    QTest::newRow("a host command reset after the server took the connection") << host << false;
}

// A client gone before its request is read has no address left to name: it is no foreign peer, and
// the log must not say so.
void tst_robust_vanish::clientResetsRightAfterItsRequest()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, resetBeforeAccept);
    RobustServer server;
    QVERIFY(server.port() != 0);
    LogCapture log;

    for (int round = 0; round < 20; ++round) {
        QVERIFY(server.waitUntilClean());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.port());
        if (resetBeforeAccept) {
            // Waiting without the event loop: the server cannot take the connection before the reset.
            QVERIFY(client.waitForConnected(10000));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 10000));
            QVERIFY(QTest::qWaitFor([&] { return server.connectionsLeft() > 0; }, 10000));
        }
        client.write(request);
        QVERIFY(client.waitForBytesWritten(10000));
        resetConnection(client);
    }
    QVERIFY(server.waitUntilClean());

    for (const QByteArray &message : log.messages()) {
        QVERIFY2(!message.startsWith("no support req from:"), message.constData());
        QVERIFY2(message.startsWith("req RemoteAddress is:") ? message == "req RemoteAddress is:127.0.0.1" : true,
                 message.constData());
    }
    if (resetBeforeAccept) {
        QCOMPARE(server.host().commandsSeen(), 0);
        QVERIFY(!log.contains("req RemoteAddress is:127.0.0.1"));
    }

    // The server serves the next page as before.
    const QJsonObject answer = answerObject(exchange(server.port(), pageGet(commandText(isInstalled, QStringLiteral("after")))));
    QCOMPARE(answer.value(QStringLiteral("task_id")).toString(), QStringLiteral("after"));
}

QTEST_GUILESS_MAIN(tst_robust_vanish)
#include "tst_robust_vanish.moc"
