// SPDX-License-Identifier: MIT
#include "httpclient.h"
#include "listenerwithclient.h"
#include "privateaccess.h"
#include "servedlistener.h"
#include "wireformat.h"

#include <QtCore/QUrlQuery>
#include <QtTest/QtTest>

// Sends raw bytes over a loopback socket to a listener and checks how the request it hands out
// reads them: method, URL, headers, body and peer. Qt Test runs each slot once per row of the
// matching _data slot, with a new connection from init() every time. A test installs its handler
// first, sends the bytes, waits for the served count and then compares the listener's record.
// Values read from the live request are copied inside the handler. The last two tests send a
// request in two parts, so they can reach the request object before it is complete.
class tst_QHttpRequest : public QObject, protected ListenerWithClient
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void method_data();
    void method();
    void url_data();
    void url();
    void headers_data();
    void headers();
    void headerLookupIgnoresCase_data();
    void headerLookupIgnoresCase();
    void remotePeer_data();
    void remotePeer();
    void getHasNoBodyAndEndsOnce();
    void collectBodyTwiceStillAppendsOnce();

private:
    // Sends bytes on a fresh client and waits until the listener handed out one request.
    bool serve(const QByteArray &bytes);
};

void tst_QHttpRequest::init()
{
    // A failure here makes Qt Test skip the test body, so the tests use m_client and m_listener
    // without checking them.
    QVERIFY(listenAndConnect());
}

// Qt Test also calls this after a failed check has returned early from a test, so no row inherits
// the connection or handler of the row before.
void tst_QHttpRequest::cleanup()
{
    closeClientAndListener();
}

// Any handler has to be installed before this call, because qWaitFor processes events and the
// request is handed out while it waits. Waiting for at least one and then demanding exactly one
// makes bytes that parse as two requests fail at once instead of running into the 10 second limit.
bool tst_QHttpRequest::serve(const QByteArray &bytes)
{
    m_client->send(bytes);
    return QTest::qWaitFor([this] { return m_listener->servedCount() >= 1; }, 10000)
        && m_listener->servedCount() == 1;
}

void tst_QHttpRequest::method_data()
{
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("path");

    // The numbering is the library's own, fixed whatever the parser underneath numbers its methods.
    const char *const table[] = {
        "DELETE", "GET", "HEAD", "POST", "PUT", "CONNECT", "OPTIONS", "TRACE", "COPY", "LOCK",
        "MKCOL", "MOVE", "PROPFIND", "PROPPATCH", "SEARCH", "UNLOCK", "REPORT", "MKACTIVITY",
        "CHECKOUT", "MERGE", "M-SEARCH", "NOTIFY", "SUBSCRIBE", "UNSUBSCRIBE", "PATCH", "PURGE",
    };
    // The position in the table is the expected number, so inserting or reordering entries changes
    // what is tested: DELETE is 0, GET is 1 and PURGE, the last of 26, is 25.
    for (int number = 0; number < int(sizeof table / sizeof *table); ++number) {
        const QByteArray token = table[number];
        // CONNECT names an authority, host and port, instead of a path, so its row expects an
        // empty path.
        const bool connect = token == "CONNECT";
        const QByteArray target = connect ? "example.com:443" : "/x";
        // The hyphen is dropped because the name has the form of a C++ identifier: M-SEARCH,
        // number 20, becomes HTTP_MSEARCH.
        const QString name = QStringLiteral("HTTP_") + QString::fromLatin1(token).remove(QLatin1Char('-'));
        QTest::addRow("%s is method %d named %s", token.constData(), number, qPrintable(name))
            << token + ' ' + target + " HTTP/1.1" << number << name << QStringLiteral("1.1")
            << (connect ? QString() : QStringLiteral("/x"));
    }

    // The table rows above all send HTTP/1.1; this row shows that the reported version follows the
    // request line.
    QTest::addRow("GET /x HTTP/1.0 is method 1 at version 1.0 with path /x")
        << QByteArray("GET /x HTTP/1.0") << 1 << QStringLiteral("HTTP_GET") << QStringLiteral("1.0")
        << QStringLiteral("/x");

    // Methods the parser knows and the library's table does not: handed out without a method.
    for (const char *token : {"BIND", "REBIND", "UNBIND", "ACL", "MKCALENDAR", "LINK", "UNLINK", "SOURCE"})
        QTest::addRow("%s has no method and no name", token)
            << QByteArray(token) + " /x HTTP/1.1" << -1 << QString() << QStringLiteral("1.1") << QStringLiteral("/x");
}

void tst_QHttpRequest::method()
{
    QFETCH(QByteArray, requestLine);
    QFETCH(int, number);
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(QString, path);

    // The name is also read through the Qt property, which has to give the same text as the
    // recorded methodName.
    QString property;
    m_listener->setHandler([&property](QHttpRequest *request, QHttpResponse *) {
        property = request->property("method").toString();
    });
    QVERIFY(serve(requestHead(requestLine, "Host: 127.0.0.1\r\n")));

    const Served &s = m_listener->served().first();
    QCOMPARE(s.method, number);
    // Ties the enum constant to -1: for BIND both sides are true, for GET both are false, and a
    // NoMethod with another value would make the BIND row fail.
    QCOMPARE(s.method == -1, QHttpRequest::NoMethod == s.method);
    QCOMPARE(s.methodName, name);
    QCOMPARE(property, name);
    QCOMPARE(s.httpVersion, version);
    QCOMPARE(s.path, path);
}

void tst_QHttpRequest::url_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("q");

    // A null string compares equal to an empty one, so this stands for a part the URL lacks. The
    // matching value for a port is -1, which QUrl::port() returns when none is given.
    const QString none;
    const QString eAcute = QString(QChar(0xE9));

    QTest::addRow("a page's target is a path and a query")
        << QByteArray("/?params=YWJj&callback=cb") << none << none << -1 << QStringLiteral("/")
        << QStringLiteral("params=YWJj&callback=cb") << none;
    // The bytes C3 A9 are the UTF-8 form of U+00E9, so the item q has to come back as that one
    // character.
    QTest::addRow("an escaped UTF-8 query item decodes to its text")
        << QByteArray("/?q=%C3%A9") << none << none << -1 << QStringLiteral("/") << QStringLiteral("q=%C3%A9")
        << eAcute;
    QTest::addRow("raw UTF-8 bytes in the query are read as UTF-8")
        << QByteArray("/?q=\xC3\xA9") << none << none << -1 << QStringLiteral("/") << QStringLiteral("q=") + eAcute
        << eAcute;
    // Unlike in the query, the two bytes C3 A9 stay two characters here, U+00C3 and U+00A9.
    QTest::addRow("raw bytes in the path are read as Latin-1")
        << QByteArray("/caf\xC3\xA9") << none << none << -1 << QStringLiteral("/caf\u00C3\u00A9") << none << none;
    QTest::addRow("an absolute-form target fills scheme, host and port")
        << QByteArray("http://example.com:8080/p?q=1") << QStringLiteral("http") << QStringLiteral("example.com")
        << 8080 << QStringLiteral("/p") << QStringLiteral("q=1") << QStringLiteral("1");
    QTest::addRow("a tab inside the target is accepted")
        << QByteArray("/a\tb?q=1") << none << none << -1 << QStringLiteral("/a\tb") << QStringLiteral("q=1")
        << QStringLiteral("1");
    // The escape is \f alone; the b after it is an ordinary letter of the path.
    QTest::addRow("a form feed inside the target is accepted")
        << QByteArray("/a\fb") << none << none << -1 << QStringLiteral("/a\fb") << none << none;
}

void tst_QHttpRequest::url()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QString, q);

    QVERIFY(serve(requestHead("GET " + target + " HTTP/1.1", "Host: 127.0.0.1\r\n")));
    const QUrl url = m_listener->served().first().url;
    QCOMPARE(url.scheme(), scheme);
    QCOMPARE(url.host(), host);
    QCOMPARE(url.port(), port);
    QCOMPARE(url.path(), path);
    // The path is recorded separately from the URL, and the two have to agree.
    QCOMPARE(m_listener->served().first().path, path);
    // Both sides are decoded before comparing, so a row may write its query escaped or not:
    // q=%C3%A9 and the same item with the raw character count as equal.
    QCOMPARE(url.query(QUrl::FullyDecoded), QUrl::fromPercentEncoding(query.toUtf8()));
    // Without an item q the lookup gives an empty string, which is what the rows without one
    // expect.
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), q);
}

void tst_QHttpRequest::headers_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<HeaderHash>("expected");

    // The keys are inserted as given, so a row has to spell them in lower case to match what the
    // request stores.
    auto hash = [](std::initializer_list<std::pair<const char *, QString>> rows) {
        HeaderHash h;
        for (const auto &row : rows)
            h.insert(QString::fromLatin1(row.first), row.second);
        return h;
    };

    QTest::addRow("no header lines give no headers") << QByteArray() << HeaderHash();
    QTest::addRow("names are lower-cased and values kept as sent")
        << QByteArray("Content-Type: Text/Plain; A=B\r\nX-MiXeD: Two  Spaces\r\n")
        << hash({{"content-type", QStringLiteral("Text/Plain; A=B")}, {"x-mixed", QStringLiteral("Two  Spaces")}});
    // X-Twice and x-twice fold to the same key, so the second line replaces the first.
    QTest::addRow("a repeated name keeps its last value")
        << QByteArray("X-Twice: first\r\nx-twice: second\r\n") << hash({{"x-twice", QStringLiteral("second")}});
    QTest::addRow("an empty value is stored under its own name")
        << QByteArray("X-Empty:\r\nHost: h\r\n") << hash({{"x-empty", QString()}, {"host", QStringLiteral("h")}});
    // An empty value followed by another header and one followed by the end of the head are
    // separate cases for a parser, hence a row for each position.
    QTest::addRow("an empty value in the last line is stored too")
        << QByteArray("Host: h\r\nX-Empty:\r\n") << hash({{"x-empty", QString()}, {"host", QStringLiteral("h")}});
    QTest::addRow("value bytes above 0x7F are read as Latin-1")
        << QByteArray("X-Name: caf\xE9\r\n") << hash({{"x-name", QStringLiteral("caf\u00E9")}});
}

void tst_QHttpRequest::headers()
{
    QFETCH(QByteArray, lines);
    QFETCH(HeaderHash, expected);

    QVERIFY(serve(requestHead("GET / HTTP/1.1", lines)));
    // The whole hash is compared, so a header too many fails as well. That is why the rows list
    // Host only when they send it.
    QCOMPARE(m_listener->served().first().headers, expected);
}

void tst_QHttpRequest::headerLookupIgnoresCase_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("value");

    const QString value = QStringLiteral("text/plain; charset=UTF-8");
    QTest::addRow("as sent") << QStringLiteral("Content-Type") << value;
    QTest::addRow("in capitals") << QStringLiteral("CONTENT-TYPE") << value;
    QTest::addRow("in lower case") << QStringLiteral("content-type") << value;
    QTest::addRow("in mixed case") << QStringLiteral("cOnTeNt-tYpE") << value;
    QTest::addRow("a missing name gives an empty string") << QStringLiteral("X-Missing") << QString();
}

void tst_QHttpRequest::headerLookupIgnoresCase()
{
    QFETCH(QString, asked);
    QFETCH(QString, value);

    // The last row expects an empty string, so starting from an empty one would let it pass even
    // if the handler never ran.
    QString found = QStringLiteral("<not asked>");
    m_listener->setHandler([&](QHttpRequest *request, QHttpResponse *) { found = request->header(asked); });
    QVERIFY(serve(requestHead("GET / HTTP/1.1", "Content-Type: text/plain; charset=UTF-8\r\n")));
    QCOMPARE(found, value);
    // Whatever spelling was asked for, the stored key is the lower-case one.
    QVERIFY(m_listener->served().first().headers.contains(QStringLiteral("content-type")));
}

void tst_QHttpRequest::remotePeer_data()
{
    QTest::addColumn<QString>("address");

    QTest::addRow("a client on 127.0.0.1") << QStringLiteral("127.0.0.1");
    // Linux routes all of 127/8 to the loopback device; the listener does not filter peers.
    QTest::addRow("a client bound to 127.0.0.2") << QStringLiteral("127.0.0.2");
}

void tst_QHttpRequest::remotePeer()
{
    QFETCH(QString, address);

    // The client from init() is already connected, so a second one is needed to choose the local
    // address. The first sends nothing and does not add to the served count.
    RawClient client;
    QVERIFY(client.connectTo(m_listener->port(), QHostAddress(address)));
    QVariant addressProperty, portProperty;
    m_listener->setHandler([&](QHttpRequest *request, QHttpResponse *) {
        addressProperty = request->property("remoteAddress");
        portProperty = request->property("remotePort");
    });
    client.send(requestHead("GET / HTTP/1.1"));
    // serve() cannot be used here because it sends on m_client.
    QTRY_COMPARE(m_listener->servedCount(), 1);

    const Served &s = m_listener->served().first();
    QCOMPARE(s.remoteAddress, address);
    // The system picks the client's port, so the expected value is read from the client's own
    // socket.
    QCOMPARE(s.remotePort, client.socket().localPort());
    QCOMPARE(addressProperty.toString(), address);
    QCOMPARE(portProperty.toUInt(), uint(client.socket().localPort()));
}

void tst_QHttpRequest::getHasNoBodyAndEndsOnce()
{
    // The request line without the blank line that ends the head brings the request into being but
    // leaves it incomplete, which gives time to connect to its signals before end can fire.
    m_client->send("GET / HTTP/1.1\r\n");
    QTRY_VERIFY(m_listener->requestInProgress());
    QHttpRequest *request = m_listener->requestInProgress();

    QStringList events;
    connect(request, &QHttpRequest::data, this, [&](const QByteArray &) { events << QStringLiteral("data"); });
    // The state is sampled while the signal is being delivered, so an end emitted before the
    // request counts as complete shows up as a different event.
    connect(request, &QHttpRequest::end, this, [&, request] {
        events << (isComplete(request) ? QStringLiteral("end") : QStringLiteral("end while incomplete"));
    });
    m_listener->setHandler([&](QHttpRequest *, QHttpResponse *) { events << QStringLiteral("handed out"); });

    m_client->send("Host: 127.0.0.1\r\n\r\n");
    QTRY_COMPARE(m_listener->servedCount(), 1);
    // One list holds all events, so this single comparison proves that there was no data, that end
    // came once and that it came before the handler was called.
    QCOMPARE(events, (QStringList{QStringLiteral("end"), QStringLiteral("handed out")}));
    // The pointer serves only as an identity here, showing that the request handed out is the one
    // watched from the start.
    QCOMPARE(m_listener->served().first().requestId, request);
    QVERIFY(m_listener->served().first().body.isEmpty());
}

void tst_QHttpRequest::collectBodyTwiceStillAppendsOnce()
{
    // The head is complete but announces six bytes that have not been sent, so the request stays
    // in progress with an empty body.
    m_client->send("POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\n");
    QTRY_VERIFY(m_listener->requestInProgress());
    // If this call added a second collector, a body arriving in one piece would read abcdefabcdef.
    collectBodyAgain(m_listener->requestInProgress());

    m_client->send("abcdef");
    QTRY_COMPARE(m_listener->servedCount(), 1);
    QCOMPARE(m_listener->served().first().body, QByteArray("abcdef"));
}

// The tests need an event loop for the sockets but no display, so the main function creates a
// QCoreApplication.
QTEST_GUILESS_MAIN(tst_QHttpRequest)
#include "tst_qhttprequest.moc"
