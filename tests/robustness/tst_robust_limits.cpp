// SPDX-License-Identifier: MIT
// Requests past the bounds of the HTTP layer: refused by closing, with nothing answered, and the
// server serving the next page as before.
#include "httpclient.h"
#include "qhttpconnection_p.h"
#include "robustserver.h"

#include <QtTest/QTest>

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

} // namespace

class tst_robust_limits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oversizedRequestIsRefused_data();
    void oversizedRequestIsRefused();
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

QTEST_GUILESS_MAIN(tst_robust_limits)
#include "tst_robust_limits.moc"
