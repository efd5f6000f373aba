// SPDX-License-Identifier: MIT
// Requests past the bounds of the HTTP layer, in size and in time, and bodies past the bound of all
// bodies together: refused by closing, with nothing answered, nothing accepted lost, and the server
// serving the next page as before. The bodies of refused requests hold nothing, and an answer its page
// does not take goes with its connection.
#include "bodybudget_p.h"
#include "httpclient.h"
#include "logcapture.h"
#include "privateaccess.h"
#include "qhttpconnection_p.h"
#include "robustserver.h"

#include <QtCore/QJsonObject>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Sends requests that break a size bound in different ways and expects the same refusal for each:
// the connection closes without a byte and the host sees no command. Each data row gets a fresh
// server, which must then drop the page's objects and answer an ordinary command.
QByteArray chunkedBody(qint64 total)
{
    const QByteArray chunk(1024 * 1024, 'A');
    QByteArray body;
    // Rounds up to whole chunks: 2.5 MiB would give three, each headed by its size in hex, 100000.
    for (qint64 sent = 0; sent < total; sent += chunk.size())
        body += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    // The closing chunk keeps the body well formed, so only its size can be the reason for
    // refusal.
    return body + "0\r\n\r\n";
}

// A page's POST of a host command whose body, the base64 of the command, is padded to size with
// blanks, which decoding skips.
QByteArray paddedPost(const QString &taskId, qint64 size)
{
    QByteArray body = commandText(QStringLiteral("get_cur_user"), taskId).toBase64();
    body += QByteArray(int(size - body.size()), ' ');
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + body;
}

bool servesTheNextPage(quint16 port)
{
    const QJsonObject answer = answerObject(exchange(port, pageGet(commandText(QStringLiteral("is_installed"), QStringLiteral("after")))));
    return answer.value(QStringLiteral("task_id")).toString() == QLatin1String("after")
        && answer.value(QStringLiteral("code")).toInt(-99) == 0;
}

} // namespace

class tst_robust_limits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oversizedRequestIsRefused_data();
    void oversizedRequestIsRefused();
    void stalledConnectionIsClosed_data();
    void stalledConnectionIsClosed();
    void bodiesTogetherAreBounded_data();
    void bodiesTogetherAreBounded();
    void refusedBodiesHoldNothing_data();
    void refusedBodiesHoldNothing();
    void unreadAnswerIsDropped();
};

void tst_robust_limits::oversizedRequestIsRefused_data()
{
    QTest::addColumn<QByteArray>("request");

    const QByteArray start = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    QTest::newRow("header block over 80 KiB")
        << QByteArray("GET /?params=e30%3D HTTP/1.1\r\nX-Filler: " + QByteArray(81 * 1024, 'h') + "\r\n\r\n");
    // Each line is 42 bytes, so 2100 make 88200, past 81920, though no single header is large.
    QTest::newRow("many headers over 80 KiB in all")
        << QByteArray("GET / HTTP/1.1\r\n" + QByteArray("X-Many: 0123456789abcdef0123456789abcdef\r\n").repeated(2100) + "\r\n");
    // Only 4 body bytes follow, so the server must refuse on the declared length; waiting for the
    // rest would time the test out.
    QTest::newRow("declared body over 8 MiB")
        << QByteArray(start + "Content-Length: " + QByteArray::number(kMaxRequestBodySize + 1) + "\r\n\r\n" + "e30=");
    QTest::newRow("chunked body over 8 MiB")
        << QByteArray(start + "Transfer-Encoding: chunked\r\n\r\n" + chunkedBody(kMaxRequestBodySize + 1024 * 1024));
}

void tst_robust_limits::oversizedRequestIsRefused()
{
    QFETCH(QByteArray, request);
    RobustServer server;
    QVERIFY(server.port() != 0);

    RawClient page;
    QVERIFY(page.connectTo(server.port()));
    page.send(request);
    QVERIFY(page.waitForClose(60000));
    QCOMPARE(page.received(), QByteArray());
    QCOMPARE(server.host().commandsSeen(), 0);
    QVERIFY(server.waitUntilClean());

    const QJsonObject answer = answerObject(exchange(server.port(), pageGet(commandText(QStringLiteral("is_installed"), QStringLiteral("after")))));
    QCOMPARE(answer.value(QStringLiteral("task_id")).toString(), QStringLiteral("after"));
    // The -99 keeps a missing code from passing as 0.
    QCOMPARE(answer.value(QStringLiteral("code")).toInt(-99), 0);
}

void tst_robust_limits::stalledConnectionIsClosed_data()
{
    QTest::addColumn<QByteArray>("sent");

    const QByteArray post = pagePost(commandText(QStringLiteral("get_cur_user"), QStringLiteral("s")));
    QTest::newRow("a POST whose body stops after its head") << post.left(post.indexOf("\r\n\r\n") + 4);
    QTest::newRow("a POST whose body stops one byte short") << post.left(post.size() - 1);
    QTest::newRow("a chunked POST whose chunk size the parser rejects, with more bytes behind")
        << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + post);
    QTest::newRow("a request line the parser rejects, with a good request behind") << QByteArray("GARBAGE\r\n\r\n" + post);
    QTest::newRow("a head that never ends") << QByteArray("GET /?params=e30%3D HTTP/1.1\r\nHost: 127.0.0.1\r\n");
}

void tst_robust_limits::stalledConnectionIsClosed()
{
    QFETCH(QByteArray, sent);
    RobustServer server;
    QVERIFY(server.port() != 0);

    RawClient page;
    QVERIFY(page.connectTo(server.port()));
    QVERIFY(QTest::qWaitFor([&] { return !server.get().findChildren<QHttpConnection *>().isEmpty(); }));
    // The bound is a minute; the connection is given a short one to be waited for here.
    const auto connections = server.get().findChildren<QHttpConnection *>();
    QCOMPARE(connections.size(), 1);
    setHeadTimeout(connections.first(), std::chrono::milliseconds(300));
    page.send(sent);
    QVERIFY(page.waitForClose(20000));
    QCOMPARE(page.received(), QByteArray());
    QCOMPARE(server.host().commandsSeen(), 0);
    QVERIFY(server.waitUntilClean());
    QVERIFY(servesTheNextPage(server.port()));
}

void tst_robust_limits::bodiesTogetherAreBounded_data()
{
    QTest::addColumn<bool>("hostHoldsOne");
    QTest::addColumn<int>("partials");
    QTest::addColumn<qint64>("partialSize");
    QTest::addColumn<qint64>("intruder");

    const qint64 full = kMaxRequestBodySize;
    QTest::newRow("a body the host holds, seven nearly full ones arriving, and one more byte on another page")
        << true << 7 << full - 1 << qint64(8);
    QTest::newRow("nine bodies arriving: the one that passes the bound is closed, the others complete")
        << false << 9 << full - 512 * 1024 << qint64(0);
    QTest::newRow("eight bodies arriving, which fill the bound exactly, and one more body on another page")
        << false << 8 << full - 1 << qint64(64 * 1024);
}

void tst_robust_limits::bodiesTogetherAreBounded()
{
    QFETCH(bool, hostHoldsOne);
    QFETCH(int, partials);
    QFETCH(qint64, partialSize);
    QFETCH(qint64, intruder);
    const qint64 full = kMaxRequestBodySize;
    const qint64 bound = kyBodyBudget::bound();
    QCOMPARE(bound, kyBodyBudget::kMaxHeldBodyBytes);

    RobustServer server;
    QVERIFY(server.port() != 0);
    server.host().mode = EchoHost::Mode::Hold;
    LogCapture log;

    RawClient held;
    if (hostHoldsOne) {
        QVERIFY(held.connectTo(server.port()));
        held.send(paddedPost(QStringLiteral("held"), full));
        QVERIFY(QTest::qWaitFor([&] { return server.host().heldCount() == 1; }, 30000));
    }

    // Sent one after the other, so that which one passes the bound is known.
    std::vector<std::unique_ptr<RawClient>> pages;
    std::vector<QByteArray> requests;
    qint64 expectedHeld = kyBodyBudget::held();
    int refused = 0;
    for (int i = 0; i < partials; ++i) {
        const QByteArray request = paddedPost(QStringLiteral("p%1").arg(i), full);
        auto page = std::make_unique<RawClient>();
        QVERIFY(page->connectTo(server.port()));
        page->send(request.left(request.size() - int(full - partialSize)));
        if (expectedHeld + partialSize <= bound) {
            expectedHeld += partialSize;
            QVERIFY2(QTest::qWaitFor([&] { return kyBodyBudget::held() == expectedHeld; }, 30000),
                     qPrintable(QStringLiteral("page %1: %2 held, %3 expected").arg(i).arg(kyBodyBudget::held()).arg(expectedHeld)));
            pages.push_back(std::move(page));
            requests.push_back(request);
        } else {
            ++refused;
            QVERIFY(page->waitForClose(30000));
            QCOMPARE(page->received(), QByteArray());
            // What the refused body held is given back.
            QVERIFY(QTest::qWaitFor([&] { return kyBodyBudget::held() == expectedHeld; }, 30000));
        }
    }
    if (intruder > 0) {
        ++refused;
        RawClient late;
        QVERIFY(late.connectTo(server.port()));
        late.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(intruder) + "\r\n\r\n"
                  + QByteArray(int(intruder), ' '));
        QVERIFY(late.waitForClose(30000));
        QCOMPARE(late.received(), QByteArray());
    }
    QCOMPARE(log.messages().count(QByteArray("http request bodies too large in all")), refused);
    QVERIFY(refused > 0);

    // Every body that was let in completes and is answered as if nothing had happened.
    server.host().mode = EchoHost::Mode::AtOnce;
    for (size_t i = 0; i < pages.size(); ++i) {
        const QByteArray &request = requests.at(i);
        pages.at(i)->send(request.right(int(full - partialSize)));
        QVERIFY(pages.at(i)->waitForClose(30000));
        const QJsonObject answer = answerObject(pages.at(i)->received());
        // While the host holds a command the others get the busy answer; either way their own.
        QVERIFY2(answer.value(QStringLiteral("task_id")).toString() == QStringLiteral("p%1").arg(i)
                     || answer.value(QStringLiteral("code")).toInt() == -1,
                 pages.at(i)->received().left(200).constData());
    }
    if (hostHoldsOne) {
        server.host().answerHeld();
        QVERIFY(held.waitForClose(30000));
        QCOMPARE(answerObject(held.received()).value(QStringLiteral("task_id")).toString(), QStringLiteral("held"));
    }
    QVERIFY(server.waitUntilClean());
    QVERIFY(QTest::qWaitFor([] { return kyBodyBudget::held() == 0; }));
    QVERIFY(servesTheNextPage(server.port()));
}

void tst_robust_limits::refusedBodiesHoldNothing_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QStringList>("origins");
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<QByteArray>("logged");

    const QByteArray ours = "127.0.0.1";
    QTest::newRow("bodies of a page whose Host is foreign")
        << QByteArray("evil.test") << QString() << QStringList() << QByteArray("no support page origin")
        << QByteArray("no support req for host:evil.test from origin:http://evil.test");
    QTest::newRow("bodies from a peer other than 127.0.0.1")
        << ours << QStringLiteral("127.0.0.2") << QStringList() << QByteArray("no support req from law-breaker")
        << QByteArray("no support req from:127.0.0.2");
    QTest::newRow("bodies of a page whose origin is off the host's list")
        << ours << QString() << QStringList{QStringLiteral("http://app.test")} << QByteArray("no support page origin")
        << QByteArray("no support req from origin:http://evil.test");
}

void tst_robust_limits::refusedBodiesHoldNothing()
{
    QFETCH(QByteArray, host);
    QFETCH(QString, peer);
    QFETCH(QStringList, origins);
    QFETCH(QByteArray, refusal);
    QFETCH(QByteArray, logged);
    const qint64 full = kMaxRequestBodySize;

    RobustServer server;
    QVERIFY(server.port() != 0);
    server.get().setAllowedOrigins(origins);
    LogCapture log;

    // Eight refused uploads of the largest body a request may have, stalled one byte short: kept, they
    // would fill the bound on all bodies.
    const int refusedCount = int(kyBodyBudget::bound() / full);
    QByteArray refused = paddedPost(QStringLiteral("r"), full);
    refused.replace("Host: 127.0.0.1\r\n", QByteArray("Host: " + host + "\r\nOrigin: http://evil.test\r\n"));
    std::vector<std::unique_ptr<RawClient>> pages;
    for (int i = 0; i < refusedCount; ++i) {
        pages.push_back(std::make_unique<RawClient>());
        QVERIFY(pages.back()->connectTo(server.port(), peer.isEmpty() ? QHostAddress() : QHostAddress(peer)));
        pages.back()->send(refused.left(refused.size() - 1));
    }
    QVERIFY(QTest::qWaitFor([&] {
        const auto connections = server.get().findChildren<QHttpConnection *>();
        return connections.size() == refusedCount
            && std::all_of(connections.cbegin(), connections.cend(),
                           [&](const QHttpConnection *c) { return bodyBytesReadBy(c) == full - 1; });
    }, 60000));
    QCOMPARE(kyBodyBudget::held(), qint64(0));

    // A page of ours uploads meanwhile, a body as large as any, and is served.
    const QJsonObject served = answerObject(exchange(server.port(), paddedPost(QStringLiteral("ours"), full), 30000));
    QCOMPARE(served.value(QStringLiteral("task_id")).toString(), QStringLiteral("ours"));
    QCOMPARE(server.host().commandsSeen(), 1);

    // Each refused upload that completes gets its refusal, as it always did, and nothing reaches the host.
    for (const auto &page : pages) {
        page->send(refused.right(1));
        QVERIFY(page->waitForClose(30000));
        const HttpAnswer answer = parseAnswer(page->received());
        QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(answer.body, refusal.toBase64());
    }
    QCOMPARE(server.host().commandsSeen(), 1);
    int loggedCount = 0;
    for (const QByteArray &message : log.messages())
        loggedCount += message.startsWith(logged) ? 1 : 0;
    QCOMPARE(loggedCount, refusedCount);
    QVERIFY(server.waitUntilClean());
    QCOMPARE(kyBodyBudget::held(), qint64(0));
}

void tst_robust_limits::unreadAnswerIsDropped()
{
    RobustServer server;
    QVERIFY(server.port() != 0);
    // The largest answer a host gives: a page's own text of megabytes, as an account name can carry.
    const QByteArray largest = "{\"code\":0,\"account_name\":\"" + QByteArray(6 * 1000 * 1000, 'n') + "\"}";
    server.host().mode = EchoHost::Mode::Hold;
    QObject context;
    QObject::connect(&server.get(), &HttpServer::MainTaskRequseSignal, &context,
                     [&](const QVariantMap &, const QByteArray &, QHttpResponse *resp) {
                         QMetaObject::invokeMethod(&server.get(), "MainTaskResponseSlot", Qt::DirectConnection,
                                                   Q_ARG(QByteArray, largest), Q_ARG(QHttpResponse *, resp));
                     });

    // A page that sends its command and never reads: its answer waits in the server for its socket.
    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(page.waitForConnected(10000));
    page.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    page.setReadBufferSize(64 * 1024);
    QVERIFY(QTest::qWaitFor([&] { return server.get().findChildren<QHttpConnection *>().size() == 1; }));
    QPointer<QHttpConnection> connection = server.get().findChildren<QHttpConnection *>().first();
    // The bound is a minute; the connection is given a short one to be waited for here.
    setSendTimeout(connection, std::chrono::milliseconds(300));
    page.write(pageGet(commandText(QStringLiteral("get_cur_user"), QStringLiteral("unread"))));
    QVERIFY(QTest::qWaitFor([&] { return server.host().commandsSeen() == 1; }));

    QVERIFY(QTest::qWaitFor([&] { return connection.isNull(); }, 20000));
    QVERIFY(server.waitUntilClean());
    QVERIFY(servesTheNextPage(server.port()));
    // What the page finds is the start of its answer, cut off.
    QVERIFY(QTest::qWaitFor([&] { return page.state() == QAbstractSocket::UnconnectedState || page.bytesAvailable() > 0; }));
    QVERIFY(page.readAll().startsWith("HTTP/1.1 200 OK\r\n"));
}

QTEST_GUILESS_MAIN(tst_robust_limits)
#include "tst_robust_limits.moc"
