// SPDX-License-Identifier: MIT
#include "httpclient.h"
#include "servedlistener.h"
#include "wireformat.h"

#include <QtTest/QtTest>

#include <http_parser.h>

// The connection finds the query of an origin-form target itself; it must be the slice the parser's
// own split gives, for every target the parser accepts.
class tst_TargetSplit : public QObject
{
    Q_OBJECT

private slots:
    void queryIsTheParsersSlice_data();
    void queryIsTheParsersSlice();
};

namespace {

// A CONNECT target is a bare host and port, which the parser accepts only when told so through
// isConnect.
QByteArray parsersQuery(const QByteArray &target, bool isConnect)
{
    http_parser_url info;
    http_parser_url_init(&info);
    http_parser_parse_url(target.constData(), size_t(target.size()), isConnect, &info);
    // field_set has one bit per URL part found; without the query bit its offset and length mean
    // nothing.
    if (!(info.field_set & (1 << UF_QUERY)))
        return QByteArray();
    // For "/x?a=b#frag" the offset is 3 and the length 3, giving "a=b".
    return target.mid(info.field_data[UF_QUERY].off, info.field_data[UF_QUERY].len);
}

} // namespace

void tst_TargetSplit::queryIsTheParsersSlice_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");

    const QByteArray get = "GET";
    QTest::addRow("a path alone") << get << QByteArray("/");
    QTest::addRow("the page's request") << get << QByteArray("/?params=eyJ9&callback=cb");
    QTest::addRow("a deeper path") << get << QByteArray("/a/b?params=x");
    QTest::addRow("a question mark and nothing after it") << get << QByteArray("/?");
    // The first question mark is the separator and later ones belong to the query, here "?a?b".
    QTest::addRow("a question mark inside the query") << get << QByteArray("/??a?b");
    QTest::addRow("a fragment after the query") << get << QByteArray("/x?a=b#frag");
    // The hash comes first, so the question mark is part of the fragment and there is no query.
    QTest::addRow("a fragment holding a question mark") << get << QByteArray("/x#a?b");
    QTest::addRow("a hash right after the question mark") << get << QByteArray("/?#a");
    // The query ends at the first hash, which leaves "a".
    QTest::addRow("two hashes") << get << QByteArray("/?a#b#c");
    QTest::addRow("escapes and raw UTF-8") << get << QByteArray("/%41?b=%42\xc3\xa9");
    QTest::addRow("an absolute target") << get << QByteArray("http://127.0.0.1:10301/p?params=x#f");
    QTest::addRow("an absolute target without a path") << get << QByteArray("http://localhost?q=1");
    QTest::addRow("the asterisk") << QByteArray("OPTIONS") << QByteArray("*");
    QTest::addRow("an authority for CONNECT") << QByteArray("CONNECT") << QByteArray("example.com:443");
    QTest::addRow("a POST with a query") << QByteArray("POST") << QByteArray("/post?params=ignored");
}

void tst_TargetSplit::queryIsTheParsersSlice()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);

    // Differs from any expected slice, even an empty one, so a query that was never handed out
    // cannot pass as a missing one. Declared before the listener, whose handler refers to it.
    QByteArray seen = "not handed out";
    ServedListener listener([&seen](QHttpRequest *request, QHttpResponse *response) {
        seen = request->rawQuery();
        ServedListener::answerPlain(response, "ok");
    });
    QVERIFY(listener.listen());
    RawClient client;
    QVERIFY(client.connectTo(listener.port()));
    QByteArray head = requestHead(method + ' ' + target + " HTTP/1.1");
    // The explicit zero length completes the POST without a body.
    if (method == "POST")
        head = requestHead(method + ' ' + target + " HTTP/1.1", "Content-Length: 0\r\n");
    client.send(head);
    QTRY_COMPARE(listener.servedCount(), 1);
    // QByteArray compares null and empty as equal, so "/" and "/?" both expect an empty query.
    QCOMPARE(seen, parsersQuery(target, method == "CONNECT"));
}

QTEST_GUILESS_MAIN(tst_TargetSplit)
#include "tst_targetsplit.moc"
