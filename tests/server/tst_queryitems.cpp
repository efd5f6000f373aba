// SPDX-License-Identifier: MIT
#include "queryitems_p.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtTest/QTest>

// The one-pass reading of params and callback must give what QUrl and QUrlQuery give for the same
// query, or hand the query back to them.
class tst_queryitems : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with agreesWithQUrl() by the _data suffix and runs that test once for
    // each row added here.
    void agreesWithQUrl_data();
    void agreesWithQUrl();
    void agreesWithQUrlOnGeneratedQueries();
};

namespace {

// What intake read before the one-pass reading: the query set on a QUrl as UTF-8 text, its items
// fully decoded, as UTF-8.
kyQueryItems::PageItems throughQUrl(const QByteArray &query)
{
    QUrl url;
    url.setPath(QStringLiteral("/"));
    // fromUtf8() puts U+FFFD in place of bytes that are not UTF-8, and setQuery(), in its default
    // tolerant mode, repairs a broken escape. A plain copy of such bytes would therefore not match
    // this result.
    url.setQuery(QString::fromUtf8(query));
    const QUrlQuery items(url);
    kyQueryItems::PageItems read;
    // queryItemValue() gives the first item of that name, and an empty string when there is none,
    // so a missing value and an empty one look the same here.
    read.params = items.queryItemValue(QStringLiteral("params"), QUrl::FullyDecoded).toUtf8();
    read.callback = items.queryItemValue(QStringLiteral("callback"), QUrl::FullyDecoded).toUtf8();
    return read;
}

} // namespace

void tst_queryitems::agreesWithQUrl_data()
{
    QTest::addColumn<QByteArray>("query");
    // True means readPageItems() must accept the query and give the values throughQUrl() gives;
    // false means it must decline the query.
    QTest::addColumn<bool>("readInOnePass");

    QTest::addRow("the benchmark's request") << QByteArray("params=eyJmdW5jdGlvbiI6ImlzX2luc3RhbGxlZCIsInRhc2tfaWQiOjF9&callback=cb") << true;
    QTest::addRow("the page client's escaped base64")
        << QByteArray("params=eyJmIjoiYSJ9%2B%2F%3D%3D&callback=kyls_cb_17") << true;
    // QUrlQuery does not read a plus as a space, so the expected value is still ab+c/d==.
    QTest::addRow("raw base64 with plus, slash and padding") << QByteArray("params=ab+c/d==&callback=cb") << true;
    QTest::addRow("callback before params") << QByteArray("callback=x&params=YQ") << true;
    QTest::addRow("no callback") << QByteArray("params=YQ") << true;
    QTest::addRow("no params") << QByteArray("callback=cb") << true;
    QTest::addRow("an empty query") << QByteArray() << true;
    QTest::addRow("names without values") << QByteArray("params&callback") << true;
    QTest::addRow("empty values") << QByteArray("params=&callback=") << true;
    QTest::addRow("empty items between ampersands") << QByteArray("&&params=YQ&&callback=c&") << true;
    QTest::addRow("callback given twice: the first counts") << QByteArray("callback=one&callback=two") << true;
    QTest::addRow("params given twice: the first counts") << QByteArray("params=one&params=two") << true;
    QTest::addRow("other items around them") << QByteArray("a=1&params=YQ&b=2&callback=cb&c") << true;
    // The whole name has to match: params is 2 here, not 1.
    QTest::addRow("a name that only begins like params") << QByteArray("paramsX=1&params=2") << true;
    QTest::addRow("a name in other letter case is another name") << QByteArray("Params=1&CALLBACK=2") << true;
    // Only the first equals sign parts name from value, so params is a=b=c.
    QTest::addRow("equals signs inside a value") << QByteArray("params=a=b=c") << true;
    // Items are split before they are decoded: the value is a&b=c and does not end at the
    // ampersand.
    QTest::addRow("escaped ampersand and equals in a value") << QByteArray("callback=a%26b%3Dc") << true;
    QTest::addRow("an escaped percent sign") << QByteArray("callback=100%25") << true;
    QTest::addRow("an escaped space and an escaped hash") << QByteArray("callback=a%20b%23c") << true;
    QTest::addRow("escapes in lower and upper case") << QByteArray("callback=%2b%2B%7e") << true;
    QTest::addRow("an escaped unreserved letter") << QByteArray("callback=%41%62") << true;
    QTest::addRow("sub-delimiters and colons") << QByteArray("callback=a!$'()*,;:@/?b") << true;
    QTest::addRow("a question mark inside the query") << QByteArray("params=YQ?&callback=c?d") << true;
    // %70 is p and %62 is b, so QUrlQuery finds both names, where comparing the raw bytes with
    // params and callback would find neither.
    QTest::addRow("an escaped name") << QByteArray("%70arams=YQ&call%62ack=cb") << false;
    QTest::addRow("an escaped NUL") << QByteArray("callback=a%00b") << false;
    QTest::addRow("an escaped control character") << QByteArray("callback=a%0Ab") << false;
    QTest::addRow("escaped UTF-8") << QByteArray("callback=Zo%C3%A9") << false;
    QTest::addRow("escaped bytes that are not UTF-8") << QByteArray("callback=%FF%FE") << false;
    QTest::addRow("raw UTF-8") << QByteArray("callback=Zo\xc3\xa9&params=YQ") << false;
    // Through QUrl this one byte becomes U+FFFD, which is three bytes in UTF-8, so copying it as
    // it stands would give another value.
    QTest::addRow("raw bytes that are not UTF-8") << QByteArray("callback=\xff") << false;
    QTest::addRow("a broken escape") << QByteArray("callback=%zz") << false;
    QTest::addRow("a percent sign at the end") << QByteArray("callback=a%") << false;
    QTest::addRow("a percent sign and one digit at the end") << QByteArray("callback=a%4") << false;
    QTest::addRow("characters QUrl escapes") << QByteArray("callback=a\"b<c>d") << false;
    QTest::addRow("a space") << QByteArray("callback=a b") << false;
    QTest::addRow("brackets and braces") << QByteArray("callback=[a]{b}") << false;
    QTest::addRow("an escaped DEL") << QByteArray("callback=%7F") << false;
}

void tst_queryitems::agreesWithQUrl()
{
    QFETCH(QByteArray, query);
    QFETCH(bool, readInOnePass);

    kyQueryItems::PageItems read;
    // A marker: a declined query must leave it in place, and an accepted query without params must
    // replace it with an empty value.
    read.params = "untouched";
    const bool covered = kyQueryItems::readPageItems(query, read);
    QCOMPARE(covered, readInOnePass);
    if (!covered) {
        QCOMPARE(read.params, QByteArray("untouched"));
        return;
    }
    const kyQueryItems::PageItems expected = throughQUrl(query);
    QCOMPARE(read.params, expected.params);
    QCOMPARE(read.callback, expected.callback);
}

// Joins random pieces into queries and compares the values with throughQUrl() whenever the pass
// accepts one. This reaches combinations the named rows do not list.
void tst_queryitems::agreesWithQUrlOnGeneratedQueries()
{
    // Pieces a query is made of, the awkward ones included; a fixed seed keeps every run the same.
    static const char *const pieces[] = {
        "params", "callback", "=", "&", "a", "Z", "9", "+", "/", "?", "-", ".", "_", "~", "!", "$", "'", "(",
        ")", "*", ",", ";", ":", "@", "%2B", "%2b", "%3D", "%26", "%25", "%20", "%41", "%7E", "%7F", "%00",
        "%0a", "%C3%A9", "%FF", "%zz", "%", "%4", " ", "\"", "<", "[", "]", "{", "\\", "^", "`", "|",
        "\xc3\xa9", "\xff", "%70arams", "call%62ack", "PARAMS",
    };
    constexpr int pieceCount = int(sizeof pieces / sizeof *pieces);
    QRandomGenerator random(20261224);
    int covered = 0;
    for (int i = 0; i < 20000; ++i) {
        QByteArray query;
        // The upper bound is exclusive, so a query has 1 to 11 pieces.
        const int length = random.bounded(1, 12);
        // Pieces are joined without separators, so they also form escapes that are not in the
        // list, such as %9a from %, 9 and a.
        for (int j = 0; j < length; ++j)
            query += pieces[random.bounded(pieceCount)];
        kyQueryItems::PageItems read;
        // A declined query is not a failure here; the false rows of agreesWithQUrl_data() are
        // where declining is checked.
        if (!kyQueryItems::readPageItems(query, read))
            continue;
        ++covered;
        const kyQueryItems::PageItems expected = throughQUrl(query);
        // Prints the query on a mismatch. constData() shows it whole, since no piece holds a raw
        // NUL: %00 is three ordinary characters.
        QVERIFY2(read.params == expected.params && read.callback == expected.callback, query.constData());
    }
    // The comparison means something only if the pass read a good share of them.
    QVERIFY2(covered > 1000, QByteArray::number(covered).constData());
}

QTEST_GUILESS_MAIN(tst_queryitems)
#include "tst_queryitems.moc"
