// SPDX-License-Identifier: MIT
// The Host check, with no list of page origins set: a page whose name was rebound to 127.0.0.1 reaches
// the port but names itself in Host, and gets nothing but the refusal; the pages that name us get
// exactly what they always got.
#include "httpclient.h"
#include "logcapture.h"
#include "robustserver.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrl>
#include <QtTest/QTest>

class tst_robust_hostcheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostWithoutAList_data();
    void hostWithoutAList();
};

void tst_robust_hostcheck::hostWithoutAList_data()
{
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("refusedHost");

    // "PORT" stands for the port the server listens on.
    const QByteArray rebound = "Host: evil.test:PORT\r\nOrigin: http://evil.test:PORT\r\n";
    QTest::newRow("a rebound page's is_installed is refused") << QByteArray("is_installed") << QByteArray("1.1")
                                                             << rebound << QByteArray("evil.test:PORT");
    QTest::newRow("a rebound page's host command never reaches the host")
        << QByteArray("get_cur_user") << QByteArray("1.1") << rebound << QByteArray("evil.test:PORT");
    QTest::newRow("a rebound page's force_close_pub leaves the server listening")
        << QByteArray("force_close_pub") << QByteArray("1.1") << rebound << QByteArray("evil.test:PORT");
    QTest::newRow("a page reaching 0.0.0.0 is refused") << QByteArray("get_cur_user") << QByteArray("1.1")
                                                        << QByteArray("Host: 0.0.0.0:PORT\r\n") << QByteArray("0.0.0.0:PORT");
    QTest::newRow("a page on 127.0.0.1 is served") << QByteArray("is_installed") << QByteArray("1.1")
                                                   << QByteArray("Host: 127.0.0.1:PORT\r\nOrigin: http://127.0.0.1:8080\r\n")
                                                   << QByteArray();
    QTest::newRow("a page on localhost is served") << QByteArray("get_cur_user") << QByteArray("1.1")
                                                   << QByteArray("Host: localhost:PORT\r\nOrigin: http://localhost:8080\r\n")
                                                   << QByteArray();
    QTest::newRow("Host LocalHost in mixed case is served") << QByteArray("is_installed") << QByteArray("1.1")
                                                            << QByteArray("Host: LocalHost:PORT\r\n") << QByteArray();
    QTest::newRow("an HTTP/1.0 tool without a Host is served") << QByteArray("is_installed") << QByteArray("1.0")
                                                               << QByteArray() << QByteArray();
}

void tst_robust_hostcheck::hostWithoutAList()
{
    QFETCH(QByteArray, function);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, refusedHost);
    RobustServer server;
    QVERIFY(server.port() != 0);
    QVERIFY(server.get().allowedOrigins().isEmpty());
    const QByteArray port = QByteArray::number(server.port());

    const QByteArray command = commandText(QString::fromLatin1(function), QStringLiteral("h"));
    const QByteArray request = "GET /?params=" + QUrl::toPercentEncoding(QString::fromLatin1(command.toBase64()))
                             + "&callback=cb HTTP/" + version + "\r\n" + QByteArray(headers).replace("PORT", port) + "\r\n";
    LogCapture log;
    const HttpAnswer answer = parseAnswer(exchange(server.port(), request));
    QVERIFY(answer.valid);
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("text/plain"));
    QCOMPARE(answer.header("Connection"), QByteArray("close"));

    if (!refusedHost.isEmpty()) {
        QCOMPARE(answer.body, "cb('" + QByteArray("no support page origin").toBase64() + "')");
        QCOMPARE(server.host().commandsSeen(), 0);
        const QByteArray line = "no support req for host:" + QByteArray(refusedHost).replace("PORT", port) + " from origin:";
        bool logged = false;
        for (const LogCapture::Line &l : log.lines())
            logged = logged || (l.priority == 300 && l.message.startsWith(line));
        QVERIFY2(logged, line.constData());
        QVERIFY(server.port() != 0);
        const QJsonObject next = answerObject(exchange(server.port(), pageGet(commandText(QStringLiteral("is_installed"), QStringLiteral("next")))));
        QCOMPARE(next.value(QStringLiteral("task_id")).toString(), QStringLiteral("next"));
        return;
    }
    const QJsonObject object = QJsonDocument::fromJson(decodeBody(answer.body, "cb")).object();
    QCOMPARE(object.value(QStringLiteral("task_id")).toString(), QStringLiteral("h"));
    if (function == "is_installed") {
        // Byte for byte what the library has always answered.
        const QByteArray expected = R"({"client_version":"0.9.8","code":0,"error":"connect is ok.","task_id":"h"})";
        QCOMPARE(answer.body, "cb('" + expected.toBase64() + "')");
    } else {
        QCOMPARE(server.host().commandsSeen(), 1);
    }
    for (const LogCapture::Line &l : log.lines())
        QVERIFY2(l.priority != 300, l.message.constData());
}

QTEST_GUILESS_MAIN(tst_robust_hostcheck)
#include "tst_robust_hostcheck.moc"
