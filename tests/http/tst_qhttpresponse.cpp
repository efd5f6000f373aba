// SPDX-License-Identifier: MIT
#include "httpclient.h"
#include "listenerwithclient.h"
#include "servedlistener.h"
#include "warningcounter.h"
#include "wireformat.h"

#include <QtTest/QtTest>

namespace {

// Checks the exact bytes a response puts on the wire, and the warnings it gives when its methods
// are called in the wrong order. Handlers run inside the listener and drive the response, while
// the client collects the raw answer, whose date is masked before comparing. Each value here names
// one order of calls: a row in callSequences_data() picks it and run() carries it out, so a new
// value needs both. Those tests send a marker request right behind the first one, so its answer
// shows where the first response's output ends.
enum class Sequence {
    SecondWriteHead,
    WriteBeforeWriteHead,
    SecondEnd,
    SetHeaderAfterEnd,
    WriteHeadAfterEnd,
    WriteAfterEnd,
    EndWithDataWithoutWriteHead,
    SetHeaderBetweenWriteHeadAndEnd,
    EndWithEmptyDataAfterWriteHead,
    WritesAfterSocketMarkedGone,
    EndWithDataAfterSocketMarkedGone,
};

// The answer to a second request on the same connection: whatever came before it on the wire is
// all that the first response wrote.
const QByteArray kMarkerRequest = "GET /marker HTTP/1.1\r\n\r\n";
// A 204 without a length closes the connection, and that close is what the test waits for. The
// <date> text is what maskDate() leaves in place of the real date.
const QByteArray kMarkerAnswer = "HTTP/1.1 204 No Content\r\nConnection: close\r\nDate: <date>\r\n\r\n";
// A keep-alive head: it leaves the connection open for the marker.
const QByteArray kEmptyHead = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\nDate: <date>\r\n\r\n";

// On HTTP/1.1 a known length keeps the connection open, so the marker request behind it can still
// be answered. It has to come before writeHead(), since later headers are not written.
void keepAlive(QHttpResponse *response)
{
    response->setHeader(QStringLiteral("Content-Length"), QStringLiteral("0"));
}

// Runs inside the handler. Apart from the misplaced call, most sequences complete a normal empty
// answer, so the bytes show that the bad call left nothing behind.
void run(Sequence sequence, QHttpResponse *r)
{
    switch (sequence) {
    case Sequence::SecondWriteHead:
        keepAlive(r);
        r->writeHead(200);
        // The client must see the 200 alone, so a 404 in the output means the second head got
        // through.
        r->writeHead(404);
        r->end();
        break;
    case Sequence::WriteBeforeWriteHead:
        // The call is refused, yet the response has to remain usable for the normal sequence that
        // follows.
        r->write("early");
        keepAlive(r);
        r->writeHead(200);
        r->end();
        break;
    case Sequence::SecondEnd:
        keepAlive(r);
        r->writeHead(200);
        r->end();
        r->end();
        break;
    case Sequence::SetHeaderAfterEnd:
        keepAlive(r);
        r->writeHead(200);
        r->end();
        r->setHeader(QStringLiteral("X-Late"), QStringLiteral("1"));
        break;
    case Sequence::WriteHeadAfterEnd:
        keepAlive(r);
        // Ending without a head writes nothing but still finishes the response, so the writeHead()
        // after it comes too late.
        r->end();
        r->writeHead(200);
        break;
    case Sequence::WriteAfterEnd:
        keepAlive(r);
        r->writeHead(200);
        r->end();
        r->write("late");
        break;
    case Sequence::EndWithDataWithoutWriteHead:
        // No head has been written, so the data is refused with write()'s warning, while the
        // response still finishes.
        r->end("data");
        break;
    case Sequence::SetHeaderBetweenWriteHeadAndEnd:
        keepAlive(r);
        r->writeHead(200);
        r->setHeader(QStringLiteral("X-After"), QStringLiteral("1"));
        r->end();
        break;
    case Sequence::EndWithEmptyDataAfterWriteHead:
        keepAlive(r);
        r->writeHead(200);
        // Empty data has to act like no data: nothing follows the head and nothing is warned
        // about.
        r->end(QByteArray());
        break;
    case Sequence::WritesAfterSocketMarkedGone:
        // Only the response is told that the socket is gone. The real connection stays up, which
        // is why the marker request is still answered.
        r->setSocketAvailabState(false);
        r->writeHead(200);
        r->write("lost");
        r->end();
        break;
    case Sequence::EndWithDataAfterSocketMarkedGone:
        r->setSocketAvailabState(false);
        // Compare the case of data without a head on a live socket: the same call warns there and
        // is silent here.
        r->end("lost");
        break;
    }
}

QByteArray request(const QByteArray &version)
{
    return requestHead("GET / HTTP/" + version, "Host: 127.0.0.1\r\n");
}

} // namespace

// Needed to carry the enum in a test data column, and the macro has to stand outside the
// namespace.
Q_DECLARE_METATYPE(Sequence)

class tst_QHttpResponse : public QObject, protected ListenerWithClient
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commandServerAnswer_data();
    void commandServerAnswer();
    void framing_data();
    void framing();
    void callSequences_data();
    void callSequences();
    void headerValueEncoding_data();
    void headerValueEncoding();
};

void tst_QHttpResponse::init()
{
    // Every row needs its own connection, because most answers end by closing it.
    QVERIFY(listenAndConnect());
}

void tst_QHttpResponse::cleanup()
{
    closeClientAndListener();
}

void tst_QHttpResponse::commandServerAnswer_data()
{
    QTest::addColumn<QByteArray>("version");

    QTest::addRow("to an HTTP/1.1 request") << QByteArray("1.1");
    QTest::addRow("to an HTTP/1.0 request") << QByteArray("1.0");
}

// The answer carries no Content-Length, so the client knows the body is complete only when the
// connection closes. Both versions expect the same bytes, including an HTTP/1.1 status line for
// the 1.0 request.
void tst_QHttpResponse::commandServerAnswer()
{
    QFETCH(QByteArray, version);

    const QByteArray body = QByteArray("{\"answer\":1}").toBase64();
    m_listener->setHandler([&](QHttpRequest *, QHttpResponse *response) { ServedListener::answerPlain(response, body); });
    m_client->send(request(version));

    QVERIFY(m_client->waitForClose());
    QCOMPARE(maskDate(m_client->received()),
             "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nDate: <date>\r\n\r\n" + body);
    // The client can notice the close before the listener has dropped its entry, so this check
    // waits.
    QTRY_VERIFY(m_listener->connections().isEmpty());
}

// The rows pin down one rule: the connection stays open only for an HTTP/1.1 request whose answer
// has a Content-Length or chunked coding and no Connection: close from the caller. Otherwise
// closing marks the end of the body.
void tst_QHttpResponse::framing_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("staysOpen");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray date = "Date: <date>\r\n\r\n";
    // One chunk of two bytes and the closing zero chunk. The handler does the chunking itself, and
    // the response must not wrap it again.
    const QByteArray chunks = "2\r\nok\r\n0\r\n\r\n";

    QTest::addRow("a Content-Length on HTTP/1.1 keeps the connection alive")
        << QByteArray("1.1") << QStringList{QStringLiteral("Content-Length: 2")} << QByteArray("ok")
        << ok + "Content-Length: 2\r\nConnection: keep-alive\r\n" + date + "ok" << true;
    QTest::addRow("a Content-Length on HTTP/1.0 still closes it")
        << QByteArray("1.0") << QStringList{QStringLiteral("Content-Length: 2")} << QByteArray("ok")
        << ok + "Content-Length: 2\r\nConnection: close\r\n" + date + "ok" << false;
    // The caller's Connection line takes the place of the automatic one, so there is only one in
    // the head, and its value is understood whatever its case.
    QTest::addRow("Connection: Close is written as spelled and closes")
        << QByteArray("1.1") << QStringList{QStringLiteral("Connection: Close")} << QByteArray("ok")
        << ok + "Connection: Close\r\n" + date + "ok" << false;
    // Content-Length comes first although it was set second, because the caller's headers leave in
    // byte order and C sorts before c.
    QTest::addRow("connection: CLOSE closes even with a length")
        << QByteArray("1.1") << QStringList{QStringLiteral("connection: CLOSE"), QStringLiteral("Content-Length: 2")}
        << QByteArray("ok") << ok + "Content-Length: 2\r\nconnection: CLOSE\r\n" + date + "ok" << false;
    // With neither a length nor chunks, the client could not tell where the body ends on an open
    // connection, so it closes despite the header.
    QTest::addRow("keep-alive without a length is the caller's line alone and still closes")
        << QByteArray("1.1") << QStringList{QStringLiteral("Connection: keep-alive")} << QByteArray("ok")
        << ok + "Connection: keep-alive\r\n" + date + "ok" << false;
    QTest::addRow("chunked on HTTP/1.1 adds keep-alive and the chunks pass unchanged")
        << QByteArray("1.1") << QStringList{QStringLiteral("Transfer-Encoding: chunked")} << chunks
        << ok + "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n" + date + chunks << true;
    QTest::addRow("chunked on HTTP/1.0 closes")
        << QByteArray("1.0") << QStringList{QStringLiteral("Transfer-Encoding: chunked")} << chunks
        << ok + "Transfer-Encoding: chunked\r\nConnection: close\r\n" + date + chunks << false;
    // This coding does not mark where the body ends, so only closing can.
    QTest::addRow("a transfer coding other than chunked closes")
        << QByteArray("1.1") << QStringList{QStringLiteral("Transfer-Encoding: gzip")} << QByteArray("ok")
        << ok + "Transfer-Encoding: gzip\r\nConnection: close\r\n" + date + "ok" << false;
    // The caller's date sorts among the caller's headers, so it stands before the automatic
    // Connection line, whereas the automatic date comes after it.
    for (const char *name : {"Date", "date", "DATE"})
        QTest::addRow("a caller's %s header suppresses the automatic one", name)
            << QByteArray("1.1") << QStringList{QLatin1String(name) + QStringLiteral(": yesterday")} << QByteArray("ok")
            << ok + name + ": yesterday\r\nConnection: close\r\n\r\nok" << false;
    // Capitals sort before small letters in byte order, so X-B precedes x-a although b comes after
    // a.
    QTest::addRow("X-B, Content-Type, x-a leave as Content-Type, X-B, x-a")
        << QByteArray("1.1")
        << QStringList{QStringLiteral("X-B: 2"), QStringLiteral("Content-Type: text/plain"), QStringLiteral("x-a: 1")}
        << QByteArray("ok") << ok + "Content-Type: text/plain\r\nX-B: 2\r\nx-a: 1\r\nConnection: close\r\n" + date + "ok"
        << false;
    QTest::addRow("the same name set twice keeps the later value")
        << QByteArray("1.1") << QStringList{QStringLiteral("X-A: 1"), QStringLiteral("X-A: 2")} << QByteArray("ok")
        << ok + "X-A: 2\r\nConnection: close\r\n" + date + "ok" << false;
    // Outgoing names are told apart by case, unlike those of a request, which are folded to lower
    // case. The rows set x-a first to show that the output order does not depend on the order of
    // the calls.
    QTest::addRow("names that differ in case are two lines")
        << QByteArray("1.1") << QStringList{QStringLiteral("x-a: 2"), QStringLiteral("X-A: 1")} << QByteArray("ok")
        << ok + "X-A: 1\r\nx-a: 2\r\nConnection: close\r\n" + date + "ok" << false;
}

void tst_QHttpResponse::framing()
{
    QFETCH(QByteArray, version);
    QFETCH(QStringList, headers);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    QFETCH(bool, staysOpen);

    // The handler runs once for each request, so in the rows that stay open it has to produce the
    // same answer twice.
    m_listener->setHandler([&](QHttpRequest *, QHttpResponse *response) {
        for (const QString &header : headers) {
            // Each row entry must contain a colon and a space. For X-A: 1 the colon is at 3, so
            // the name is the first three characters and the value starts at 5.
            const int colon = int(header.indexOf(QStringLiteral(": ")));
            response->setHeader(header.left(colon), header.mid(colon + 2));
        }
        response->writeHead(200);
        response->write(body);
        response->end();
    });

    m_client->send(request(version));
    if (!staysOpen) {
        // Waiting for the close instead of a byte count also catches anything written after the
        // expected answer.
        QVERIFY(m_client->waitForClose());
        QCOMPARE(maskDate(m_client->received()), expected);
        return;
    }

    // Proof that the connection stayed open: it serves a second request.
    QVERIFY(m_client->waitForBytes(unmaskedSize(expected)));
    QCOMPARE(maskDate(m_client->received()), expected);
    m_client->send(request(version));
    // The received bytes accumulate over both answers. The count to wait for is that of the real
    // bytes, because the masked date differs in length from the one sent.
    QVERIFY(m_client->waitForBytes(2 * unmaskedSize(expected)));
    QCOMPARE(maskDate(m_client->received()), expected + expected);
    // The second answer must not have closed the connection either.
    QVERIFY(!m_client->closedByServer());
    QCOMPARE(m_listener->servedCount(), 2);
}

// An empty warning means that none may appear. The written column holds only what the first
// response sends, without the marker's answer.
void tst_QHttpResponse::callSequences_data()
{
    QTest::addColumn<Sequence>("sequence");
    QTest::addColumn<QByteArray>("warning");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("doneCount");

    QTest::addRow("a second writeHead warns and the first head stands")
        << Sequence::SecondWriteHead << QByteArray("QHttpResponse::writeHead() Already called once for this response.")
        << kEmptyHead << 1;
    QTest::addRow("write before writeHead warns and writes nothing")
        << Sequence::WriteBeforeWriteHead
        << QByteArray("QHttpResponse::write() You must call writeHead() before writing body data.") << kEmptyHead << 1;
    QTest::addRow("a second end warns and done is emitted once")
        << Sequence::SecondEnd << QByteArray("QHttpResponse::end() Cannot write end after response has finished.")
        << kEmptyHead << 1;
    QTest::addRow("setHeader after end warns")
        << Sequence::SetHeaderAfterEnd
        << QByteArray("QHttpResponse::setHeader() Cannot set headers after response has finished.") << kEmptyHead << 1;
    // No head reaches the wire at all here, so the marker's answer is the first thing the client
    // receives.
    QTest::addRow("writeHead after end warns and writes nothing")
        << Sequence::WriteHeadAfterEnd
        << QByteArray("QHttpResponse::writeHead() Cannot write headers after response has finished.") << QByteArray()
        << 1;
    QTest::addRow("write after end warns and writes nothing")
        << Sequence::WriteAfterEnd << QByteArray("QHttpResponse::write() Cannot write body after response has finished.")
        << kEmptyHead << 1;
    // Nothing is written, so the client gets no answer to this request, but done is still emitted
    // and the next request is served.
    QTest::addRow("end with data but no writeHead warns like write and leaves the connection open")
        << Sequence::EndWithDataWithoutWriteHead
        << QByteArray("QHttpResponse::write() You must call writeHead() before writing body data.") << QByteArray() << 1;
    // The head has already left when X-After is set, so the expected bytes are those of the plain
    // empty answer.
    QTest::addRow("setHeader between writeHead and end is accepted and never written")
        << Sequence::SetHeaderBetweenWriteHeadAndEnd << QByteArray() << kEmptyHead << 1;
    QTest::addRow("end with empty data after writeHead writes no body")
        << Sequence::EndWithEmptyDataAfterWriteHead << QByteArray() << kEmptyHead << 1;
    QTest::addRow("writeHead and write after the socket is marked gone are silent, end still finishes")
        << Sequence::WritesAfterSocketMarkedGone << QByteArray() << QByteArray() << 1;
    QTest::addRow("end with data after the socket is marked gone is silent")
        << Sequence::EndWithDataAfterSocketMarkedGone << QByteArray() << QByteArray() << 1;
}

void tst_QHttpResponse::callSequences()
{
    QFETCH(Sequence, sequence);
    QFETCH(QByteArray, warning);
    QFETCH(QByteArray, written);
    QFETCH(int, doneCount);

    int done = 0;
    // Becomes null once the response is deleted, which the last check relies on.
    QPointer<QHttpResponse> first;
    m_listener->setHandler([&](QHttpRequest *request, QHttpResponse *response) {
        // Both requests reach this one handler, and the path tells them apart. The marker returns
        // early so that it neither counts towards done nor replaces the watched response.
        if (request->path() == QLatin1String("/marker")) {
            response->writeHead(204);
            response->end();
            return;
        }
        first = response;
        // The connection has to exist before run(), because the sequence calls end() before it
        // returns.
        connect(response, &QHttpResponse::done, this, [&done] { ++done; });
        run(sequence, response);
    });

    WarningCounter warnings;
    // Qt Test fails the test if this exact message never arrives. The counter adds the other half,
    // that no further warning came with it.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, warning.constData());
    // Both requests go out in one send, so the second is already waiting when the first response
    // finishes.
    m_client->send(request("1.1") + kMarkerRequest);
    QVERIFY(m_client->waitForClose());

    // After a second end(), for example, this is one empty 200 followed by the 204. A stray byte
    // from the first response would appear between them.
    QCOMPARE(maskDate(m_client->received()), written + kMarkerAnswer);
    QCOMPARE(warnings.count(), warning.isEmpty() ? 0 : 1);
    QCOMPARE(done, doneCount);
    QCOMPARE(m_listener->servedCount(), 2);
    // The response may outlive its last byte on the wire for a while, so its deletion is awaited,
    // not assumed.
    QTRY_VERIFY(first.isNull());
}

void tst_QHttpResponse::headerValueEncoding_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("bytes");

    QTest::addRow("ASCII leaves unchanged") << QStringLiteral("plain text") << QByteArray("plain text");
    // U+00E9 becomes C3 A9, U+0080 becomes C2 80 and U+00FF becomes C3 BF, so three characters of
    // the value take six bytes.
    QTest::addRow("U+0080 to U+00FF leave as two-byte UTF-8")
        << QStringLiteral("caf\u00E9 \u0080\u00FF") << QByteArray("caf\xC3\xA9 \xC2\x80\xC3\xBF");
    // Each of the three characters becomes one question mark, and the z after them shows that the
    // rest of the value survives.
    QTest::addRow("characters above U+00FF become question marks")
        << QStringLiteral("\u0100\u20AC\u4E2Dz") << QByteArray("???z");
}

void tst_QHttpResponse::headerValueEncoding()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, bytes);

    // No length is set, so the response closes the connection and the client can wait for that
    // before comparing the whole answer.
    m_listener->setHandler([&](QHttpRequest *, QHttpResponse *response) {
        response->setHeader(QStringLiteral("X-Text"), value);
        response->writeHead(200);
        response->end();
    });
    m_client->send(request("1.1"));
    QVERIFY(m_client->waitForClose());
    QCOMPARE(maskDate(m_client->received()),
             "HTTP/1.1 200 OK\r\nX-Text: " + bytes + "\r\nConnection: close\r\nDate: <date>\r\n\r\n");
}

// As with the request tests, a core application is enough, since only sockets and timers need the
// event loop.
QTEST_GUILESS_MAIN(tst_QHttpResponse)
#include "tst_qhttpresponse.moc"
