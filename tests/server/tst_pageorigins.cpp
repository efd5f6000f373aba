// SPDX-License-Identifier: MIT
#include "httpclient.h"
#include "httpserverfactory.h"
#include "logcapture.h"
#include "serverwithhost.h"
#include "testhost.h"

#include <QtTest/QTest>

#include <memory>

// The host's list of page origins, seen from pages over real loopback sockets: which requests reach the
// host, what the others get, and that nothing else of the protocol moves.
class tst_pageorigins : public QObject, protected ServerWithHost
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and each data row, so a row starts with a fresh server, no list and an
    // empty host record.
    void init();
    void cleanup();

    void listIsReadBackAsSet_data();
    void listIsReadBackAsSet();
    void requests_data();
    void requests();
    void refusalLeavesTheGateAndTheWatchAlone();
    void listSetBeforeStart();
    void emptyListServesEveryPageAgain();
    void otherPeersAreRefusedAsBefore();

private:
    // A page's request for a host command, with the callback cb and the given header lines.
    QByteArray request(const QByteArray &method, const QByteArray &version, const QList<QByteArray> &headers,
                       const QByteArray &command = R"({"function":"get_cur_user","task_id":1})") const;
    HttpAnswer send(const QByteArray &bytes);
    QList<QByteArray> errorLines(const LogCapture &log) const;
};

namespace {

// The text a page of a refused origin gets. It differs from the text for another peer, "no support
// req from law-breaker", so a test can tell which check turned the request away.
const QByteArray refusalText = "no support page origin";
// The refusal as it goes over the wire: the text in base64, wrapped in the callback cb that
// request() always names. It must stay below refusalText, since namespace-scope objects in a file
// are initialised in order.
const QByteArray refusedBody = "cb('" + refusalText.toBase64() + "')";

// One origin on its scheme's default port and one with a port written out, so that the cases can
// vary scheme, host and port separately.
const QStringList appOrigins{QStringLiteral("https://app.example.com"), QStringLiteral("http://localhost:8081")};

// A header line; "PORT" stands for the port the server listens on.
QByteArray header(const char *name, const QByteArray &value)
{
    // The placeholder stays in the text here. Data functions run before init() has started a
    // server, so the port is not known until request() builds the bytes.
    return QByteArray(name) + ": " + value;
}

} // namespace

void tst_pageorigins::init()
{
    // The members server, host and port used throughout come from ServerWithHost. If the start
    // fails, QVERIFY makes Qt Test skip the test body, which would otherwise run without a
    // listening port.
    createServer();
    QVERIFY(startServer());
}

void tst_pageorigins::cleanup()
{
    closeServer();
}

// Builds the raw bytes by hand, so a test can send header sets no HTTP client library would, such
// as two Host lines, an empty one or none. Header lines go out in the order given, with nothing
// added for a GET.
QByteArray tst_pageorigins::request(const QByteArray &method, const QByteArray &version,
                                    const QList<QByteArray> &headers, const QByteArray &command) const
{
    // The command travels as base64 in both methods. For a GET it is percent-encoded too, because
    // base64 may hold "+", "/" and "=", which have meanings of their own in a query; a POST
    // carries it plain in the body and keeps only the callback in the query.
    const QByteArray params = command.toBase64();
    QByteArray head = method + (method == "POST" ? QByteArray(" /?callback=cb")
                                                 : " /?params=" + QUrl::toPercentEncoding(QString::fromLatin1(params)) + "&callback=cb")
                    + " HTTP/" + version + "\r\n";
    // Each line is copied before the replacement, since replace() changes the array it is called
    // on and the caller's list is const. With port 10301, "Host: localhost:PORT" goes out as
    // "Host: localhost:10301".
    for (const QByteArray &line : headers)
        head += QByteArray(line).replace("PORT", QByteArray::number(port)) + "\r\n";
    // The length is that of the base64 body, not of the command: the default command has 39 bytes
    // and its body 52.
    if (method == "POST")
        return head + "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(params.size()) + "\r\n\r\n"
             + params;
    return head + "\r\n";
}

HttpAnswer tst_pageorigins::send(const QByteArray &bytes)
{
    return parseAnswer(exchange(port, bytes));
}

// Picks the lines of priority 300, the level of origin and Host refusals, and trims white space at
// both ends. An empty result means that nothing was refused at that level; the peer refusal is
// logged at 600 and does not show here.
QList<QByteArray> tst_pageorigins::errorLines(const LogCapture &log) const
{
    QList<QByteArray> lines;
    for (const LogCapture::Line &line : log.lines()) {
        if (line.priority == 300)
            lines.append(line.message.trimmed());
    }
    return lines;
}

// The setter stores the text as given: capitals, a written default port and even an entry that is
// no origin come back unchanged. Any folding for the comparison happens without touching what
// allowedOrigins() returns.
void tst_pageorigins::listIsReadBackAsSet_data()
{
    QTest::addColumn<QStringList>("origins");

    QTest::addRow("no list at first") << QStringList();
    QTest::addRow("two origins, in the order given") << appOrigins;
    QTest::addRow("entries as written, not as compared")
        << QStringList{QStringLiteral("HTTPS://App.Example.com:443"), QStringLiteral("null"), QStringLiteral("not an origin")};
}

void tst_pageorigins::listIsReadBackAsSet()
{
    QFETCH(QStringList, origins);
    // The empty row leaves the setter uncalled, so it tests what a new server starts with and not
    // what setting an empty list does.
    if (!origins.isEmpty())
        server->setAllowedOrigins(origins);
    QCOMPARE(server->allowedOrigins(), origins);
}

// The rules the table pins for a non-empty list: an Origin header decides alone, even an empty
// one; without it the origin part of the Referer counts; without either, a Sec-Fetch-Site header
// still marks a browser, which is refused and logged as "(none)". A request with none of the three
// counts as a local program and is served.
void tst_pageorigins::requests_data()
{
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<bool>("served");
    QTest::addColumn<QByteArray>("logged");

    const QByteArray loopback = header("Host", "127.0.0.1:PORT");
    const QByteArray app = header("Origin", "https://app.example.com");
    const QByteArray crossSite = header("Sec-Fetch-Site", "cross-site");
    const QByteArray refusedOrigin = "no support req from origin:";

    // One request described once and turned into two rows by the loop below. Fields are filled by
    // position, so a new field belongs at the end, with a default.
    struct Case
    {
        const char *name;
        QByteArray method;
        QByteArray version;
        QList<QByteArray> headers;
        // Also the expected log line, where PORT is replaced at run time as in the headers.
        QByteArray logged; // empty: served with the list too
        // Cases that leave this out use the two standard origins; those that give it test the
        // list's own entries, such as null or capitals.
        QStringList allowed = appOrigins;
    };
    const QList<Case> cases{
        {"a local program naming 127.0.0.1 and no origin", "GET", "1.1", {loopback}, {}},
        {"an HTTP/1.0 program without a Host header", "GET", "1.0", {}, {}},
        {"an HTTP/1.0 POST without any header but its length", "POST", "1.0", {}, {}},
        {"a page of an allowed origin", "GET", "1.1", {loopback, app, crossSite}, {}},
        {"a POST from an allowed origin", "POST", "1.1", {loopback, app, crossSite}, {}},
        {"a page of the other allowed origin", "GET", "1.1", {loopback, header("Origin", "http://localhost:8081")}, {}},
        {"Host localhost with a port", "GET", "1.1", {header("Host", "localhost:PORT"), app}, {}},
        {"Host localhost without a port", "GET", "1.1", {header("Host", "localhost"), app}, {}},
        {"Host 127.0.0.1 without a port", "GET", "1.1", {header("Host", "127.0.0.1"), app}, {}},
        {"Host LOCALHOST in capitals", "GET", "1.1", {header("Host", "LOCALHOST:PORT"), app}, {}},
        {"Origin in capitals, which names the same origin", "GET", "1.1",
         {loopback, header("Origin", "HTTPS://APP.EXAMPLE.COM")}, {}},
        {"Origin with the scheme's default port written out", "GET", "1.1",
         {loopback, header("Origin", "https://app.example.com:443")}, {}},
        {"an allowed Origin beside a foreign Referer: Origin decides", "GET", "1.1",
         {loopback, app, header("Referer", "https://evil.example/")}, {}},
        {"no Origin, a Referer of an allowed page with path and query", "GET", "1.1",
         {loopback, header("Referer", "https://app.example.com/shop/cart.html?item=7&sid=secret#top"), crossSite}, {}},
        {"no Origin, a Referer that is only the allowed origin", "GET", "1.1",
         {loopback, header("Referer", "http://localhost:8081/"), crossSite}, {}},
        {"Origin null when the list holds null", "GET", "1.1", {loopback, header("Origin", "null"), crossSite}, {},
         {QStringLiteral("null")}},
        {"an allowed origin written in capitals in the list", "GET", "1.1", {loopback, app}, {},
         {QStringLiteral("HTTPS://App.Example.COM/")}},

        {"a foreign page's JSONP", "GET", "1.1",
         {loopback, header("Referer", "http://127.0.0.1:8082/page.html"), crossSite},
         refusedOrigin + "http://127.0.0.1:8082"},
        {"a foreign page's POST", "POST", "1.1", {loopback, header("Origin", "http://127.0.0.1:8082"), crossSite},
         refusedOrigin + "http://127.0.0.1:8082"},
        {"an origin differing only in port", "GET", "1.1", {loopback, header("Origin", "https://app.example.com:8443")},
         refusedOrigin + "https://app.example.com:8443"},
        {"an origin differing only in scheme", "GET", "1.1", {loopback, header("Origin", "http://app.example.com")},
         refusedOrigin + "http://app.example.com"},
        {"a subdomain of an allowed origin", "GET", "1.1", {loopback, header("Origin", "https://x.app.example.com")},
         refusedOrigin + "https://x.app.example.com"},
        {"Origin null from a sandboxed frame or a file page", "GET", "1.1", {loopback, header("Origin", "null"), crossSite},
         refusedOrigin + "null"},
        {"an empty Origin", "GET", "1.1", {loopback, header("Origin", ""), crossSite}, refusedOrigin},
        {"a foreign Origin beside an allowed Referer: Origin decides", "GET", "1.1",
         {loopback, header("Origin", "https://evil.example"), header("Referer", "https://app.example.com/")},
         refusedOrigin + "https://evil.example"},
        {"a foreign Referer whose query names an allowed origin", "GET", "1.1",
         {loopback, header("Referer", "https://evil.example/?https://app.example.com"), crossSite},
         refusedOrigin + "https://evil.example"},
        {"a Referer whose host only begins with an allowed one", "GET", "1.1",
         {loopback, header("Referer", "https://app.example.com.rebind.example/x"), crossSite},
         refusedOrigin + "https://app.example.com.rebind.example"},
        {"a Referer of an allowed host on another port", "GET", "1.1",
         {loopback, header("Referer", "https://app.example.com:8443/x"), crossSite},
         refusedOrigin + "https://app.example.com:8443"},
        {"a Referer that names an allowed origin as its user", "GET", "1.1",
         {loopback, header("Referer", "https://app.example.com@evil.example/"), crossSite},
         refusedOrigin + "https://evil.example"},
        {"a Referer null even when the list holds null", "GET", "1.1", {loopback, header("Referer", "null"), crossSite},
         refusedOrigin + "(none)", {QStringLiteral("null")}},
        {"a Referer without an origin", "GET", "1.1", {loopback, header("Referer", "about:blank"), crossSite},
         refusedOrigin + "(none)"},
        {"a browser that withholds Origin and Referer", "GET", "1.1", {loopback, crossSite}, refusedOrigin + "(none)"},
        {"a page opened in the address bar sends Sec-Fetch-Site none", "GET", "1.1",
         {loopback, header("Sec-Fetch-Site", "none")}, refusedOrigin + "(none)"},
        {"a same-site page that withholds both", "GET", "1.1", {loopback, header("Sec-Fetch-Site", "same-site")},
         refusedOrigin + "(none)"},
        {"a Host naming another machine, as after DNS rebinding", "GET", "1.1",
         {header("Host", "rebind.example:PORT"), header("Origin", "http://rebind.example:PORT")},
         "no support req for host:rebind.example:PORT from origin:http://rebind.example:PORT"},
        {"a Host naming another machine from an allowed origin", "GET", "1.1", {header("Host", "app.example.com"), app},
         "no support req for host:app.example.com from origin:https://app.example.com"},
        {"a Host naming another machine from a local program", "GET", "1.1", {header("Host", "10.1.2.3:PORT")},
         "no support req for host:10.1.2.3:PORT from origin:(none)"},
        {"a Host that only begins with localhost", "GET", "1.1", {header("Host", "localhost.rebind.example"), app},
         "no support req for host:localhost.rebind.example from origin:https://app.example.com"},
        {"a Host that only begins with 127.0.0.1", "GET", "1.1", {header("Host", "127.0.0.1.rebind.example:PORT")},
         "no support req for host:127.0.0.1.rebind.example:PORT from origin:(none)"},
        {"a Host with a port that is no number", "GET", "1.1", {header("Host", "localhost:http"), app},
         "no support req for host:localhost:http from origin:https://app.example.com"},
        {"an empty Host", "GET", "1.1", {header("Host", ""), app}, "no support req for host: from origin:https://app.example.com"},
        {"a Host of 0.0.0.0, which browsers reach the machine by", "GET", "1.1",
         {header("Host", "0.0.0.0:PORT"), header("Origin", "http://0.0.0.0:PORT")},
         "no support req for host:0.0.0.0:PORT from origin:http://0.0.0.0:PORT"},
        {"a Host of the IPv6 loopback, which we do not listen on", "GET", "1.1", {header("Host", "[::1]:PORT")},
         "no support req for host:[::1]:PORT from origin:(none)"},
        {"a second Host naming another machine", "GET", "1.1", {loopback, header("Host", "rebind.example"), app},
         "no support req for host:rebind.example from origin:https://app.example.com"},
        {"a POST whose Host names another machine", "POST", "1.1", {header("Host", "rebind.example:PORT")},
         "no support req for host:rebind.example:PORT from origin:(none)"},
        {"a list that names no origin serves no browser page", "GET", "1.1", {loopback, app},
         refusedOrigin + "https://app.example.com", {QStringLiteral("app.example.com")}},
    };

    for (const Case &c : cases) {
        // The expected line doubles as the verdict, so a refused case must always name its line;
        // one left empty by mistake would be expected to be served.
        const bool servedWithList = c.logged.isEmpty();
        QTest::addRow("%s: %s with the list", c.name, servedWithList ? "served" : "refused")
            << c.allowed << c.method << c.version << c.headers << servedWithList
            << QByteArray(c.logged);
        // The Host check holds without a list as well, with the same answer and log line.
        const bool hostRefused = c.logged.startsWith("no support req for host:");
        // The same request against an empty list. "a foreign page's JSONP" is refused with the
        // list and served without one, while "an empty Host" is refused in both, since the Host
        // check does not depend on the list.
        QTest::addRow("%s: %s without a list", c.name, hostRefused ? "refused" : "served")
            << QStringList() << c.method << c.version << c.headers << !hostRefused
            << (hostRefused ? QByteArray(c.logged) : QByteArray());
    }
}

// Sends one row's request and compares all that a page, the host and the log see of it.
void tst_pageorigins::requests()
{
    QFETCH(QStringList, allowed);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, version);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(bool, served);
    QFETCH(QByteArray, logged);

    server->setAllowedOrigins(allowed);
    // Made after the list is set and just before sending, so the exact comparison of error lines
    // covers this request alone.
    LogCapture log;
    const HttpAnswer answer = send(request(method, version, headers));
    QVERIFY(answer.valid);
    // A refusal is a normal 200 answer too. A page loading it as a script can read the body only
    // if the load succeeds, so the verdict is in the body and not in the status.
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    if (served) {
        QCOMPARE(decodeBody(answer.body, "cb"), host->reply);
        // Exactly one: the host got the command, and got it once.
        QCOMPARE(host->received.size(), 1);
        QCOMPARE(errorLines(log), QList<QByteArray>());
    } else {
        QCOMPARE(answer.body, refusedBody);
        QCOMPARE(host->received.size(), 0);
        // One line and no second: a request is refused for its Host or for its origin, and is
        // logged once.
        QCOMPARE(errorLines(log), QList<QByteArray>{QByteArray(logged).replace("PORT", QByteArray::number(port))});
    }
    // Holds on both paths: the peer's address is logged whether or not the request is then
    // refused.
    QVERIFY(log.contains("req RemoteAddress is:127.0.0.1", 600));
    // Served or refused, no command may be left counted as open, or the next page would be told
    // the host is busy.
    QCOMPARE(HttpServerFactory::busy(*server), 0);
    // Polled, since the server may drop its record of the answer only after the client has read
    // it.
    QTRY_COMPARE(HttpServerFactory::pendingAnswers(*server), 0);
}

// Refused requests must leave no trace beyond their log line. The test puts the server in a state
// where each of four foreign commands would change something or get another answer if it passed
// the origin check.
void tst_pageorigins::refusalLeavesTheGateAndTheWatchAlone()
{
    server->setAllowedOrigins(appOrigins);
    // The worker would take a queued watch at once; stopped, it leaves the queue for us to look at.
    HttpServerFactory::worker(*server).stopMonitor();
    // The worker stops in its own thread, so the test waits; while it still ran it could empty the
    // queue before the check below.
    QTRY_VERIFY(!HttpServerFactory::worker(*server).isRunning());

    // With the host holding, the allowed page's log_in stays open and the gate stays at 1 for the
    // whole middle part.
    host->hold = true;
    RawClient allowedPage;
    QVERIFY(allowedPage.connectTo(port));
    allowedPage.send(request("GET", "1.1", {header("Host", "127.0.0.1:PORT"), header("Origin", "https://app.example.com")},
                             R"({"function":"log_in","task_id":1})"));
    // RawClient returns before the server has read anything; waiting here spins the event loop
    // that delivers the command to the host.
    QVERIFY(QTest::qWaitFor([&] { return host->received.size() == 1; }, 10000));
    QCOMPARE(HttpServerFactory::busy(*server), 1);

    // While the host holds a command, a foreign page gets its refusal, never the busy answer.
    const QList<QByteArray> foreign{header("Host", "127.0.0.1:PORT"), header("Origin", "https://evil.example")};
    LogCapture log;
    // Past the origin check this one would meet the closed gate, the path_change_monitor below
    // would queue a watch, and force_close_pub would reach the command that ends the sample host.
    QCOMPARE(send(request("GET", "1.1", foreign, R"({"function":"get_cur_user","task_id":2})")).body, refusedBody);
    QCOMPARE(send(request("POST", "1.1", foreign, R"({"function":"logoff_user","task_id":3})")).body, refusedBody);
    QCOMPARE(send(request("GET", "1.1", foreign,
                          R"({"function":"path_change_monitor","task_id":"4","data":{"target_path":"/tmp/x"}})")).body,
             refusedBody);
    QCOMPARE(send(request("GET", "1.1", foreign, R"({"function":"force_close_pub","task_id":5})")).body, refusedBody);
    const QByteArray line = "no support req from origin:https://evil.example";
    // One line for each of the four, naming the origin alone.
    QCOMPARE(errorLines(log), (QList<QByteArray>{line, line, line, line}));
    // The commands themselves must not appear at any priority. The capture began after log_in was
    // delivered, so the allowed page's command cannot trip this.
    for (const QByteArray &message : log.messages())
        QVERIFY2(!message.contains("function") && !message.contains("task_id"), message.constData());

    QCOMPARE(host->received.size(), 1);
    // Still 1, neither raised by the refused commands nor released by them: releasing it would let
    // a second command in beside the one the host is working on.
    QCOMPARE(HttpServerFactory::busy(*server), 1);
    monitorReqStru queued;
    // False means that nothing was queued, so the refused path_change_monitor left no watch
    // behind.
    QVERIFY(!server->getNextMoitorReq(queued));
    // The port would read 0 after a close, so force_close_pub had no effect.
    QVERIFY(server->listeningPort() != 0);

    // The held page still gets the host's answer, and the gate opens as always.
    host->answer(R"({"code":0,"task_id":1})", host->received.first().resp);
    // Answering closes the connection; only then is the received text complete enough to parse.
    QVERIFY(allowedPage.waitForClose());
    QCOMPARE(decodeBody(parseAnswer(allowedPage.received()).body, "cb"), QByteArray(R"({"code":0,"task_id":1})"));
    QCOMPARE(HttpServerFactory::busy(*server), 0);
}

// init() has already started a server, so it is closed and a new one made to get a moment between
// creation and start. The list set in that moment must apply from the first request on.
void tst_pageorigins::listSetBeforeStart()
{
    closeServer();
    createServer();
    server->setAllowedOrigins(appOrigins);
    QVERIFY(startServer());

    // The new server may get another port; PORT is filled in with the current one each time
    // request() runs.
    const QByteArray loopback = header("Host", "127.0.0.1:PORT");
    QCOMPARE(send(request("GET", "1.1", {loopback, header("Origin", "https://evil.example")})).body, refusedBody);
    QCOMPARE(decodeBody(send(request("GET", "1.1", {loopback, header("Origin", "https://app.example.com")})).body, "cb"),
             host->reply);
}

// Setting an empty list on a running server lifts the restriction from the next request on: the
// same bytes are refused first and answered by the host afterwards.
void tst_pageorigins::emptyListServesEveryPageAgain()
{
    const QList<QByteArray> foreign{header("Host", "127.0.0.1:PORT"), header("Origin", "https://evil.example")};
    server->setAllowedOrigins(appOrigins);
    QCOMPARE(send(request("GET", "1.1", foreign)).body, refusedBody);
    server->setAllowedOrigins({});
    QVERIFY(server->allowedOrigins().isEmpty());
    QCOMPARE(decodeBody(send(request("GET", "1.1", foreign)).body, "cb"), host->reply);
}

void tst_pageorigins::otherPeersAreRefusedAsBefore()
{
    // The peer test comes first: another peer hears of its address, even from an allowed page.
    server->setAllowedOrigins(appOrigins);
    LogCapture log;
    RawClient client;
    QVERIFY(client.connectTo(port, QHostAddress(QStringLiteral("127.0.0.2"))));
    client.send(request("GET", "1.1", {header("Host", "127.0.0.1:PORT"), header("Origin", "https://app.example.com")}));
    QVERIFY(client.waitForClose());
    // The page's origin is on the list and its Host is right, so only the peer's address can have
    // caused this answer.
    QCOMPARE(parseAnswer(client.received()).body, "cb('" + QByteArray("no support req from law-breaker").toBase64() + "')");
    QVERIFY(log.contains("no support req from:127.0.0.2", 600));
    // No origin or Host line was logged, which shows that the request ended at the peer check.
    QCOMPARE(errorLines(log), QList<QByteArray>());
}

QTEST_MAIN(tst_pageorigins)
#include "tst_pageorigins.moc"
