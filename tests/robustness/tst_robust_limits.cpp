// SPDX-License-Identifier: MIT
// Requests past the bounds of the HTTP layer, in size and in time, and bodies past the bound of all
// bodies together: refused by closing, with nothing answered, nothing accepted lost, and the server
// serving the next page as before.
#include "bodybudget_p.h"
#include "httpclient.h"
#include "logcapture.h"
#include "privateaccess.h"
#include "qhttpconnection_p.h"
#include "robustserver.h"

#include <QtCore/QJsonObject>
#include <QtTest/QTest>

#include <memory>
#include <vector>

namespace {

QByteArray chunkedBody(qint64 total)
{
    const QByteArray chunk(1024 * 1024, 'A');
    QByteArray body;
    for (qint64 sent = 0; sent < total; sent += chunk.size())
        body += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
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
};

void tst_robust_limits::oversizedRequestIsRefused_data()
{
    QTest::addColumn<QByteArray>("request");

    const QByteArray start = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    QTest::newRow("header block over 80 KiB")
        << QByteArray("GET /?params=e30%3D HTTP/1.1\r\nX-Filler: " + QByteArray(81 * 1024, 'h') + "\r\n\r\n");
    QTest::newRow("many headers over 80 KiB in all")
        << QByteArray("GET / HTTP/1.1\r\n" + QByteArray("X-Many: 0123456789abcdef0123456789abcdef\r\n").repeated(2100) + "\r\n");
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

QTEST_GUILESS_MAIN(tst_robust_limits)
#include "tst_robust_limits.moc"
