// SPDX-License-Identifier: MIT
#include "bodybudget_p.h"
#include "httpclient.h"
#include "listenerwithclient.h"
#include "logcapture.h"
#include "privateaccess.h"
#include "qhttpconnection_p.h"
#include "servedlistener.h"
#include "wireformat.h"

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

namespace {

// The ways a connection ends in two tests. socketLostMidBody() uses the first two;
// connectionGoesWithItsSocket() uses all but DisconnectionReportedFirst.
enum class Loss { ClientCloses, DisconnectionReportedFirst, AnswerMarkedLast, SocketDeleted };

// Builds the headers a row expects. Names are written in lower case because that is how the tests
// look for them: "X-One" on the wire is compared with "x-one".
HeaderHash headersOf(std::initializer_list<std::pair<const char *, const char *>> rows)
{
    HeaderHash h;
    for (const auto &row : rows)
        h.insert(QString::fromLatin1(row.first), QString::fromLatin1(row.second));
    return h;
}

// The size line is hexadecimal, as chunked coding demands: chunked(3, 1000) gives three times
// "3e8", 1000 bytes of 'c' and the line ends. The closing "0" chunk is left to the caller, who can
// thus append further chunks first.
QByteArray chunked(int chunks, int chunkSize)
{
    const QByteArray chunk = QByteArray::number(chunkSize, 16) + "\r\n" + QByteArray(chunkSize, 'c') + "\r\n";
    return chunk.repeated(chunks);
}

// A socket as accept gives it when the client reset the connection first: the system can no longer
// name the peer, though the bytes it sent may still be read.
class PeerlessSocket : public QTcpSocket
{
public:
    explicit PeerlessSocket(qintptr descriptor)
    {
        // Must come before the two resets, because adopting the descriptor fills in the peer's
        // address and port from the system.
        setSocketDescriptor(descriptor);
        setPeerAddress(QHostAddress());
        setPeerPort(0);
    }
};

class PeerlessServer : public QTcpServer
{
protected:
    // Replaces the plain QTcpSocket that QTcpServer would create. Without addPendingConnection()
    // the socket would never come out of nextPendingConnection().
    void incomingConnection(qintptr descriptor) override { addPendingConnection(new PeerlessSocket(descriptor)); }
};

} // namespace

// Lets a QVariant carry the enum, which addColumn and QFETCH need. It stands outside the unnamed
// namespace because it specialises a template of Qt's.
Q_DECLARE_METATYPE(Loss)

class tst_QHttpConnection : public QObject, protected ListenerWithClient
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bodyInPieces_data();
    void bodyInPieces();
    void pipelinedRequests_data();
    void pipelinedRequests();
    void pipelinedRequestKeepsThePeer_data();
    void pipelinedRequestKeepsThePeer();
    void splitAcrossReads_data();
    void splitAcrossReads();
    void unparseableRequestIsIgnoredUntilTheClientCloses_data();
    void unparseableRequestIsIgnoredUntilTheClientCloses();
    void targetTheSplitRejects_data();
    void targetTheSplitRejects();
    void socketLostMidBody_data();
    void socketLostMidBody();
    void connectionGoesWithItsSocket_data();
    void connectionGoesWithItsSocket();
    void bodyBound_data();
    void bodyBound();
    void unwantedBodyIsDropped_data();
    void unwantedBodyIsDropped();
    void headerBlockBound_data();
    void headerBlockBound();
    void headTimeout_data();
    void headTimeout();
    void boundWhateverArrives_data();
    void boundWhateverArrives();
    void answerNotTaken_data();
    void answerNotTaken();
    void peerGoneBeforeAcceptIsNotServed_data();
    void peerGoneBeforeAcceptIsNotServed();

private:
    QHttpConnection *onlyConnection() const;
};

void tst_QHttpConnection::init()
{
    QVERIFY(listenAndConnect());
    // The client can count as connected before the server's event loop has accepted it. Waiting
    // here lets every test function start with exactly one connection object, on which
    // onlyConnection() relies.
    QTRY_COMPARE(m_listener->connections().size(), 1);
}

void tst_QHttpConnection::cleanup()
{
    closeClientAndListener();
}

// Gives null unless there is exactly one connection. The caller does not own it, and tests keep it
// in a QPointer because it may be deleted while they watch.
QHttpConnection *tst_QHttpConnection::onlyConnection() const
{
    const QList<QHttpConnection *> all = m_listener->connections();
    return all.size() == 1 ? all.first() : nullptr;
}

void tst_QHttpConnection::bodyInPieces_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("data");

    QTest::addRow("a Content-Length body in three reads")
        << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 15\r\n\r\n")
        << QList<QByteArray>{"abcde", "fghij", "klmno"} << QList<QByteArray>{"abcde", "fghij", "klmno"};
    // The framing must not show in the data signals: "5\r\nabcde\r\n" arrives as "abcde". The last
    // piece also brings the closing chunk, so the message ends with the third read.
    QTest::addRow("a chunked body in three reads")
        << QByteArray("POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
        << QList<QByteArray>{"5\r\nabcde\r\n", "5\r\nfghij\r\n", "5\r\nklmno\r\n0\r\n\r\n"}
        << QList<QByteArray>{"abcde", "fghij", "klmno"};
}

void tst_QHttpConnection::bodyInPieces()
{
    QFETCH(QByteArray, head);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, data);

    // The head goes alone so that the request object exists before any body byte, and its signals
    // can be connected in time to see all of them.
    m_client->send(head);
    QTRY_VERIFY(m_listener->requestInProgress());
    QHttpRequest *request = m_listener->requestInProgress();

    QList<QByteArray> received;
    QStringList events;
    connect(request, &QHttpRequest::data, this, [&](const QByteArray &piece) { received << piece; });
    connect(request, &QHttpRequest::end, this, [&] { events << QStringLiteral("end"); });
    m_listener->setHandler([&](QHttpRequest *, QHttpResponse *) { events << QStringLiteral("handed out"); });

    for (int i = 0; i < pieces.size(); ++i) {
        m_client->send(pieces.at(i));
        // Each piece must be seen before the next is sent. Otherwise TCP could join two of them
        // into one read, and there would be fewer signals than pieces.
        QTRY_COMPARE(received.size(), i + 1);
        // With part of the body still to come, the request must not have been handed out.
        if (i + 1 < pieces.size())
            QCOMPARE(m_listener->servedCount(), 0);
    }
    QTRY_COMPARE(m_listener->servedCount(), 1);
    QCOMPARE(received, data);
    // The order matters to handlers: the request reports its end first and is handed out after it,
    // when its body is whole.
    QCOMPARE(events, (QStringList{QStringLiteral("end"), QStringLiteral("handed out")}));
    QCOMPARE(m_listener->served().first().requestId, request);
    // The signals and the collected body must agree: three pieces of five bytes make the 15 that
    // the head declared.
    QCOMPARE(m_listener->served().first().body, data.join());
}

void tst_QHttpConnection::pipelinedRequests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<HeaderHash>("firstHeaders");
    QTest::addColumn<HeaderHash>("secondHeaders");
    QTest::addColumn<QByteArray>("firstBody");
    QTest::addColumn<QByteArray>("secondBody");

    QTest::addRow("two GETs in one read")
        << requestHead("GET /first HTTP/1.1", "X-One: 1\r\n") + requestHead("GET /second HTTP/1.1", "X-Two: 2\r\n")
        << headersOf({{"x-one", "1"}}) << headersOf({{"x-two", "2"}}) << QByteArray() << QByteArray();
    // The two heads list Content-Length in different places, and the bodies differ in length, so a
    // byte counted to the wrong message would show in a header or a body.
    QTest::addRow("two POSTs with bodies in one read")
        << requestHead("POST /first HTTP/1.1", "Content-Length: 3\r\nX-One: 1\r\n") + "abc"
               + requestHead("POST /second HTTP/1.1", "X-Two: 2\r\nContent-Length: 2\r\n") + "de"
        << headersOf({{"x-one", "1"}, {"content-length", "3"}}) << headersOf({{"x-two", "2"}, {"content-length", "2"}})
        << QByteArray("abc") << QByteArray("de");
}

void tst_QHttpConnection::pipelinedRequests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(HeaderHash, firstHeaders);
    QFETCH(HeaderHash, secondHeaders);
    QFETCH(QByteArray, firstBody);
    QFETCH(QByteArray, secondBody);

    // Answers with a length keep the connection for the next message.
    m_listener->setHandler([](QHttpRequest *request, QHttpResponse *response) {
        // The path serves as the body, which makes the two answers distinguishable and gives them
        // different lengths, 6 and 7.
        const QByteArray body = request->path().toLatin1();
        response->setHeader(QStringLiteral("Content-Length"), QString::number(body.size()));
        response->writeHead(200);
        response->end(body);
    });
    m_client->send(bytes);
    QTRY_COMPARE(m_listener->servedCount(), 2);

    const Served &first = m_listener->served().at(0);
    const Served &second = m_listener->served().at(1);
    QCOMPARE(first.path, QStringLiteral("/first"));
    QCOMPARE(second.path, QStringLiteral("/second"));
    // Each message must get a request and a response of its own, not the pair of the message
    // before it.
    QVERIFY(first.requestId != second.requestId);
    QVERIFY(first.responseId != second.responseId);
    QCOMPARE(first.headers, firstHeaders);
    QCOMPARE(second.headers, secondHeaders);
    QCOMPARE(first.body, firstBody);
    QCOMPARE(second.body, secondBody);

    // The answers must stand in the order of the requests, with nothing between them. Only the
    // date varies from run to run, so it is masked.
    const QByteArray answers = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: keep-alive\r\nDate: <date>\r\n\r\n/first"
                               "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: keep-alive\r\nDate: <date>\r\n\r\n/second";
    // The wait goes by the size with a real date in place, since the placeholder is of another
    // length than what the server sends.
    QVERIFY(m_client->waitForBytes(unmaskedSize(answers)));
    QCOMPARE(maskDate(m_client->received()), answers);
    QVERIFY(!m_client->closedByServer());
}

void tst_QHttpConnection::pipelinedRequestKeepsThePeer_data()
{
    QTest::addColumn<bool>("firstAnswerMarkedLast");

    QTest::addRow("behind an answer marked last, which closes the socket") << true;
    QTest::addRow("behind an answer that keeps the connection") << false;
}

void tst_QHttpConnection::pipelinedRequestKeepsThePeer()
{
    QFETCH(bool, firstAnswerMarkedLast);

    m_listener->setHandler([&](QHttpRequest *request, QHttpResponse *response) {
        // The second request stays unanswered: the snapshot taken when it is handed out is all
        // that this test looks at.
        if (request->path() != QLatin1String("/first"))
            return;
        if (firstAnswerMarkedLast) {
            // This answer carries no Content-Length, and it closes the socket while the second
            // request is still to be handed out.
            ServedListener::answerPlain(response, "x");
            return;
        }
        response->setHeader(QStringLiteral("Content-Length"), QStringLiteral("1"));
        response->writeHead(200);
        response->end("x");
    });
    // Taken now: the client's socket forgets its port once the server has closed it.
    const quint16 clientPort = m_client->socket().localPort();
    m_client->send(requestHead("GET /first HTTP/1.1") + requestHead("GET /second HTTP/1.1"));
    QTRY_COMPARE(m_listener->servedCount(), 2);

    const Served &second = m_listener->served().at(1);
    QCOMPARE(second.path, QStringLiteral("/second"));
    QCOMPARE(second.remoteAddress, QStringLiteral("127.0.0.1"));
    // The peer must be the one the first request had, even where the socket has been closed in
    // between and can no longer be asked for it.
    QCOMPARE(second.remotePort, clientPort);
    QCOMPARE(m_listener->served().at(0).remoteAddress, second.remoteAddress);
}

void tst_QHttpConnection::splitAcrossReads_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("path");
    QTest::addColumn<HeaderHash>("headers");

    QTest::addRow("a header name split in two is stored joined")
        << QByteArray("GET /p HTTP/1.1\r\nX-Spl") << QByteArray("it-Name: v\r\n\r\n") << QStringLiteral("/p")
        << headersOf({{"x-split-name", "v"}});
    QTest::addRow("a header value split in two is stored joined")
        << QByteArray("GET /p HTTP/1.1\r\nX-Name: va") << QByteArray("lue\r\nHost: h\r\n\r\n") << QStringLiteral("/p")
        << headersOf({{"x-name", "value"}, {"host", "h"}});
    // The first read ends with the name complete and no byte of the value. The space that opens
    // the second read must not become part of the value.
    QTest::addRow("a split right after the colon")
        << QByteArray("GET /p HTTP/1.1\r\nX-Name:") << QByteArray(" v\r\n\r\n") << QStringLiteral("/p")
        << headersOf({{"x-name", "v"}});
    // The split falls inside the request line, so "/pa" must be kept until "th" arrives and not be
    // taken for the whole target.
    QTest::addRow("a target split in two is joined")
        << QByteArray("GET /pa") << QByteArray("th HTTP/1.1\r\nX-Name: v\r\n\r\n") << QStringLiteral("/path")
        << headersOf({{"x-name", "v"}});
}

void tst_QHttpConnection::splitAcrossReads()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, path);
    QFETCH(HeaderHash, headers);

    m_client->send(first);
    // The message has begun: the first part was read and parsed on its own.
    QTRY_VERIFY(m_listener->requestInProgress());
    // Sent only after the first part has been parsed. Sent at once, both could arrive in a single
    // read and the row would test nothing.
    m_client->send(second);
    QTRY_COMPARE(m_listener->servedCount(), 1);
    QCOMPARE(m_listener->served().first().path, path);
    QCOMPARE(m_listener->served().first().headers, headers);
}

void tst_QHttpConnection::unparseableRequestIsIgnoredUntilTheClientCloses_data()
{
    QTest::addColumn<QByteArray>("requestLine");

    // All three rows fail on the method, before any target or header is looked at.
    QTest::addRow("a method token the parser does not know") << QByteArray("BREW /pot HTTP/1.1");
    QTest::addRow("a method in lower case") << QByteArray("get / HTTP/1.1");
    QTest::addRow("control bytes instead of a method") << QByteArray("\x01\x02\x03 / HTTP/1.1");
}

void tst_QHttpConnection::unparseableRequestIsIgnoredUntilTheClientCloses()
{
    QFETCH(QByteArray, requestLine);

    LogCapture log;
    QPointer<QHttpConnection> connection = onlyConnection();
    m_client->send(requestHead(requestLine, "Host: 127.0.0.1\r\n"));
    // The server is expected to keep silent: it sends no error answer and does not close at once.
    QVERIFY(m_client->staysQuiet(300));

    // The parser stays failed: a good request after it is read and dropped as well.
    m_client->send(requestHead("GET / HTTP/1.1"));
    QVERIFY(m_client->staysQuiet(100));
    QCOMPARE(m_listener->servedCount(), 0);
    QVERIFY(connection);
    // The connection must still be open on the server's side, so that the close further down is
    // really the client's doing.
    QCOMPARE(m_listener->sockets().first()->state(), QAbstractSocket::ConnectedState);
    QVERIFY(log.lines().isEmpty());

    m_client->close();
    // Once the client has closed, the connection object goes, and its socket object must be gone
    // by then as well.
    QTRY_VERIFY(connection.isNull());
    QVERIFY(m_listener->sockets().isEmpty());
}

void tst_QHttpConnection::targetTheSplitRejects_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("logged");

    // A failed split of the target is not fatal: the request is still served, and the log line is
    // the only trace the test asks for.
    QTest::addRow("an IPv6 host whose bracket never closes is logged and still handed out")
        << QByteArray("http://[::1/x") << true;
    QTest::addRow("a closed IPv6 bracket is not logged") << QByteArray("http://[::1]:8080/x") << false;
}

void tst_QHttpConnection::targetTheSplitRejects()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, logged);

    LogCapture log;
    m_client->send(requestHead("GET " + target + " HTTP/1.1"));
    QTRY_COMPARE(m_listener->servedCount(), 1);
    QCOMPARE(log.contains("http_parser_parse_url failed", 300), logged);
    // The number of lines is checked too, so that neither a repeated nor an unrelated line passes.
    QCOMPARE(log.lines().size(), logged ? 1 : 0);
    // Host and port are compared only where the target can be split: "[::1]:8080" must give "::1"
    // without its brackets, and 8080.
    if (!logged) {
        QCOMPARE(m_listener->served().first().url.host(), QStringLiteral("::1"));
        QCOMPARE(m_listener->served().first().url.port(), 8080);
    }
}

void tst_QHttpConnection::socketLostMidBody_data()
{
    QTest::addColumn<Loss>("loss");

    QTest::addRow("the client goes away") << Loss::ClientCloses;
    QTest::addRow("the disconnection is reported before any error") << Loss::DisconnectionReportedFirst;
}

void tst_QHttpConnection::socketLostMidBody()
{
    QFETCH(Loss, loss);

    m_client->send("POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
    QTRY_VERIFY(m_listener->requestInProgress());
    QPointer<QHttpRequest> request = m_listener->requestInProgress();
    QPointer<QHttpConnection> connection = onlyConnection();
    int pieces = 0;
    // Holds the completion state at the moment of each end signal. That signal may also come for a
    // body that was cut off, and a listener tells the two apart by this state.
    QList<bool> endsSeenComplete;
    connect(request, &QHttpRequest::data, this, [&] { ++pieces; });
    connect(request, &QHttpRequest::end, this, [&] { endsSeenComplete << isComplete(request); });
    // Three of the ten declared bytes, so the body is certainly unfinished when the connection is
    // lost.
    m_client->send("abc");
    QTRY_COMPARE(pieces, 1);

    // The client's close reaches the server from outside. The other branch disconnects the
    // server's own socket, where the disconnection is reported with no error before it.
    if (loss == Loss::ClientCloses)
        m_client->close();
    else
        m_listener->sockets().first()->disconnectFromHost();

    QTRY_VERIFY(connection.isNull());
    // The request belongs to its response, which goes with the connection although never handed out.
    QTRY_VERIFY(request.isNull());
    QCOMPARE(m_listener->servedCount(), 0);
    QVERIFY(!endsSeenComplete.contains(true));
    // The server's own disconnection must give exactly one end signal. When the client closes,
    // none or one is accepted, but never one that claims completion.
    if (loss == Loss::DisconnectionReportedFirst)
        QCOMPARE(endsSeenComplete.size(), 1);
    else
        QVERIFY(endsSeenComplete.size() <= 1);
}

void tst_QHttpConnection::connectionGoesWithItsSocket_data()
{
    QTest::addColumn<Loss>("loss");
    QTest::addColumn<QByteArray>("sent");

    QTest::addRow("after an answer marked last") << Loss::AnswerMarkedLast << requestHead("GET / HTTP/1.1");
    // Nothing is sent in this row, so no request is ever in progress and only the connection and
    // its socket are checked.
    QTest::addRow("when the client closes an idle connection") << Loss::ClientCloses << QByteArray();
    QTest::addRow("when the client closes mid-headers") << Loss::ClientCloses << QByteArray("GET / HTTP/1.1\r\nHo");
    QTest::addRow("when its socket object is deleted") << Loss::SocketDeleted << QByteArray("GET / HTTP/1.1\r\nHo");
}

void tst_QHttpConnection::connectionGoesWithItsSocket()
{
    QFETCH(Loss, loss);
    QFETCH(QByteArray, sent);

    QPointer<QHttpConnection> connection = onlyConnection();
    // Stays null in the row that sends nothing, and the check near the end then holds at once.
    QPointer<QHttpRequest> inProgress;
    if (loss == Loss::AnswerMarkedLast)
        m_listener->setHandler([](QHttpRequest *, QHttpResponse *response) { ServedListener::answerPlain(response, "x"); });
    if (!sent.isEmpty()) {
        m_client->send(sent);
        if (loss == Loss::AnswerMarkedLast)
            QTRY_COMPARE(m_listener->servedCount(), 1);
        else
            QTRY_VERIFY(currentRequestOf(connection));
        // After a final answer the connection may already be on its way out. currentRequestOf()
        // accepts null for that case.
        inProgress = currentRequestOf(connection);
    }

    switch (loss) {
    case Loss::AnswerMarkedLast:
        QVERIFY(m_client->waitForClose());
        break;
    case Loss::ClientCloses:
        m_client->close();
        break;
    case Loss::SocketDeleted:
        // Deletes the socket from under its connection instead of closing it, so the connection
        // must cope without a socket it could still ask.
        delete m_listener->sockets().first();
        QVERIFY(m_client->waitForClose());
        break;
    // No row uses this value. Should one be added, it fails here instead of passing without any
    // loss having been staged.
    case Loss::DisconnectionReportedFirst:
        QFAIL("not a row of this test");
    }

    QTRY_VERIFY(connection.isNull());
    // Checked without waiting: when the connection is gone, its socket must be gone too.
    QVERIFY(m_listener->sockets().isEmpty());
    QTRY_VERIFY(inProgress.isNull());
    // Served requests and their responses must not outlive the connection. Rows that never
    // completed a request have nothing to go through here.
    for (const Served &s : m_listener->served())
        QVERIFY(s.response.isNull() && s.request.isNull());
}

void tst_QHttpConnection::bodyBound_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<bool>("refused");

    constexpr int kChunk = 64 * 1024;
    // The quotient times the chunk size must give the bound itself, or "exactly the bound" would
    // be untrue of the chunked rows. The assertion below guards this when the bound is changed.
    constexpr int kChunks = int(kMaxRequestBodySize / kChunk);
    static_assert(kMaxRequestBodySize % kChunk == 0, "the chunked rows land exactly on the bound");
    const QByteArray declaredBound =
        requestHead("POST / HTTP/1.1", "Content-Length: " + QByteArray::number(kMaxRequestBodySize) + "\r\n")
        + QByteArray(int(kMaxRequestBodySize), 'b');
    // Carries no body byte at all, so a refusal can only come from the declared length.
    const QByteArray declaredPast =
        requestHead("POST / HTTP/1.1", "Content-Length: " + QByteArray::number(kMaxRequestBodySize + 1) + "\r\n");
    const QByteArray chunkedHead = requestHead("POST / HTTP/1.1", "Transfer-Encoding: chunked\r\n");
    const QByteArray chunkedBound = chunkedHead + chunked(kChunks, kChunk) + "0\r\n\r\n";
    // A chunk of a single byte follows those that fill the bound. No length is declared up front,
    // so only counting while reading can find the excess.
    const QByteArray chunkedPast = chunkedHead + chunked(kChunks, kChunk) + chunked(1, 1) + "0\r\n\r\n";

    QTest::addRow("a declared length of exactly the bound is served") << declaredBound << true << false;
    QTest::addRow("a declared length one past the bound is refused before any body") << declaredPast << true << true;
    QTest::addRow("a chunked body of exactly the bound is served") << chunkedBound << true << false;
    QTest::addRow("a chunked body streaming one byte past the bound is refused") << chunkedPast << true << true;
    // With the next row this shows that the bound counts the bytes read, not those kept: dropping
    // a body does not let a client send more.
    QTest::addRow("a body dropped unread is handed out at exactly the bound") << chunkedBound << false << false;
    QTest::addRow("a body dropped unread is still refused one byte past the bound") << chunkedPast << false << true;
    QTest::addRow("a declared length past the bound is refused before any body, dropped or not")
        << declaredPast << false << true;
}

void tst_QHttpConnection::bodyBound()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, wanted);
    QFETCH(bool, refused);

    // Gives the same reply for every request, so the row alone decides whether the body is kept or
    // dropped.
    m_listener->server().setBodyWanted([wanted](const QHttpRequest &) { return wanted; });
    LogCapture log;
    m_client->send(bytes);
    if (refused) {
        QVERIFY(m_client->waitForClose(30000));
        // A refusal is a plain close: the client gets no answer, and no handler sees the request.
        QVERIFY(m_client->received().isEmpty());
        QCOMPARE(m_listener->servedCount(), 0);
        QVERIFY(log.contains("http request body too large", 300));
        QTRY_VERIFY(m_listener->connections().isEmpty());
    } else {
        // Also stops waiting when the server closes, so a wrongly refused body fails at the next
        // line instead of after the full 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(m_listener->servedCount() == 1 || m_client->closedByServer(), 30000);
        QCOMPARE(m_listener->servedCount(), 1);
        // A dropped body is still read to its end, but the handler then finds it empty.
        QCOMPARE(m_listener->served().first().body.size(), wanted ? kMaxRequestBodySize : 0);
        QVERIFY(log.lines().isEmpty());
        QVERIFY(!m_client->closedByServer());
    }
}

void tst_QHttpConnection::unwantedBodyIsDropped_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QList<QByteArray>>("bodies");

    // The listener wants every body but those of requests that carry X-Drop.
    const QByteArray body(100000, 'b');
    const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    QTest::addRow("a GET without a body is handed out without asking")
        << requestHead("GET / HTTP/1.1") << 0 << QList<QByteArray>{QByteArray()};
    // X-Drop is there to show that it has no effect: with no body to drop, the listener is not
    // asked, and the count stays 0.
    QTest::addRow("a POST with an empty body is handed out without asking")
        << requestHead("POST / HTTP/1.1", "Content-Length: 0\r\nX-Drop: 1\r\n") << 0 << QList<QByteArray>{QByteArray()};
    QTest::addRow("a wanted body is kept and held")
        << requestHead("POST / HTTP/1.1", length) + body << 1 << QList<QByteArray>{body};
    QTest::addRow("an unwanted body is read and dropped, holding nothing")
        << requestHead("POST / HTTP/1.1", length + "X-Drop: 1\r\n") + body << 1 << QList<QByteArray>{QByteArray()};
    QTest::addRow("an unwanted chunked body is read and dropped")
        << requestHead("POST / HTTP/1.1", "Transfer-Encoding: chunked\r\nX-Drop: 1\r\n") + chunked(3, 1000)
            + "0\r\n\r\n"
        << 1 << QList<QByteArray>{QByteArray()};
    // The decision is made for each message anew. The listener is asked twice, and the first reply
    // must not carry over to the second body.
    QTest::addRow("a wanted body behind a dropped one on the same connection is kept whole")
        << requestHead("POST / HTTP/1.1", length + "X-Drop: 1\r\n") + body + requestHead("POST /2 HTTP/1.1", length)
            + body
        << 2 << QList<QByteArray>{QByteArray(), body};
}

void tst_QHttpConnection::unwantedBodyIsDropped()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, asked);
    QFETCH(QList<QByteArray>, bodies);

    int asks = 0;
    m_listener->server().setBodyWanted([&asks](const QHttpRequest &request) {
        ++asks;
        // Asked on a complete head: its headers are known.
        return request.header(QStringLiteral("x-drop")).isEmpty();
    });
    QList<qint64> heldAtHandOut;
    m_listener->setHandler([&](QHttpRequest *request, QHttpResponse *response) {
        // Measured inside the handler, because a body's share may be given back once its request
        // has been answered.
        heldAtHandOut << kyBodyBudget::held();
        // What is held must be this request's body and nothing left over: 0 for a dropped one,
        // 100000 for a kept one, also when another message went before it.
        QCOMPARE(request->body().size(), kyBodyBudget::held());
        // A declared length of 0 keeps the connection open, which the row with two requests needs.
        response->setHeader(QStringLiteral("Content-Length"), QStringLiteral("0"));
        response->writeHead(200);
        response->end();
    });
    m_client->send(bytes);
    QTRY_COMPARE(m_listener->servedCount(), int(bodies.size()));
    QCOMPARE(asks, asked);
    for (int i = 0; i < bodies.size(); ++i) {
        QCOMPARE(m_listener->served().at(i).body, bodies.at(i));
        // Only a kept body holds a part of the bound on all bodies.
        QCOMPARE(heldAtHandOut.at(i), qint64(bodies.at(i).size()));
    }
    QVERIFY(!m_client->closedByServer());
}

void tst_QHttpConnection::headerBlockBound_data()
{
    QTest::addColumn<int>("valueSize");
    QTest::addColumn<bool>("refused");

    // The parser's limit is 80 KiB for the whole block.
    QTest::addRow("a 70 KiB header block is served") << 70 * 1024 << false;
    QTest::addRow("a 90 KiB header block is closed") << 90 * 1024 << true;
}

void tst_QHttpConnection::headerBlockBound()
{
    QFETCH(int, valueSize);
    QFETCH(bool, refused);

    LogCapture log;
    m_client->send(requestHead("GET / HTTP/1.1", "X-Big: " + QByteArray(valueSize, 'h') + "\r\n"));
    if (refused) {
        QVERIFY(m_client->waitForClose());
        QVERIFY(m_client->received().isEmpty());
        QCOMPARE(m_listener->servedCount(), 0);
        QVERIFY(log.contains("http request header block too large", 300));
    } else {
        QTRY_COMPARE(m_listener->servedCount(), 1);
        // The value is far longer than one read need bring, so its full length shows that no part
        // was lost in joining.
        QCOMPARE(m_listener->served().first().headers.value(QStringLiteral("x-big")).size(), valueSize);
        QVERIFY(log.lines().isEmpty());
    }
}

void tst_QHttpConnection::headTimeout_data()
{
    QTest::addColumn<QByteArray>("sent");
    // Tells the handler to answer at once with a Content-Length. When false, the handler only
    // holds the response back, so a served request stays unanswered.
    QTest::addColumn<bool>("answeredKeepingTheConnection");
    QTest::addColumn<bool>("closed");

    QTest::addRow("a silent connection is closed") << QByteArray() << false << true;
    QTest::addRow("a request head that never ends is closed") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                                                              << false << true;
    QTest::addRow("garbage the parser rejects is closed") << QByteArray("GARBAGE\r\n\r\n") << false << true;
    QTest::addRow("a connection idle after an answer that kept it is closed") << requestHead("GET / HTTP/1.1") << true
                                                                              << true;
    // While an answer is owed it is the server that is slow, so the client's bound must not run.
    QTest::addRow("a request waiting for its answer is kept") << requestHead("GET / HTTP/1.1") << false << false;
    // The second head is cut off in mid-name, yet it must not start the bound while the first
    // request still waits for its answer.
    QTest::addRow("a head that never ends behind a request waiting for its answer is kept")
        << requestHead("GET / HTTP/1.1") + "GET /next HTTP/1.1\r\nHo" << false << false;
    QTest::addRow("a body that stops arriving is closed")
        << requestHead("POST / HTTP/1.1", "Content-Length: 10\r\n") + "abc" << false << true;
    QTest::addRow("a body that never begins is closed")
        << requestHead("POST / HTTP/1.1", "Content-Length: 10\r\n") << false << true;
    QTest::addRow("a chunk size the parser rejects, after the head, is closed")
        << requestHead("POST / HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "zz\r\n" << false << true;
    // The first answer goes out, and then the second message stops at 3 of 10 bytes. The bound
    // must apply again although a request was served before.
    QTest::addRow("a body that stops behind an answer that kept the connection is closed")
        << requestHead("GET / HTTP/1.1") + requestHead("POST / HTTP/1.1", "Content-Length: 10\r\n") + "abc" << true
        << true;
}

void tst_QHttpConnection::boundWhateverArrives_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("closed");

    // At most 30 body bytes are sent, far fewer than the declared 100000, so the body cannot
    // complete while the test watches.
    QTest::addRow("a body that keeps bringing bytes is kept")
        << requestHead("POST / HTTP/1.1", "Content-Length: 100000\r\n") << false;
    // The chunk size is hexadecimal, 1048576 bytes, so this chunk cannot fill up either.
    QTest::addRow("a chunked body that keeps bringing bytes is kept")
        << requestHead("POST / HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "100000\r\n" << false;
    QTest::addRow("bytes after a chunk size the parser rejects do not keep it")
        << requestHead("POST / HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "zz\r\n" << true;
    // A length that is not a number is rejected in the head, so the bytes that follow belong to no
    // body and must not count as progress.
    QTest::addRow("bytes after a body's length the parser rejects do not keep it")
        << requestHead("POST / HTTP/1.1", "Content-Length: 1x\r\n") << true;
    QTest::addRow("bytes after a request line the parser rejects do not keep it") << QByteArray("GARBAGE\r\n\r\n")
                                                                                  << true;
}

void tst_QHttpConnection::boundWhateverArrives()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, closed);

    // A byte every tenth of the bound, for three bounds: long enough for any timer, short enough
    // between bytes for a loaded machine.
    constexpr std::chrono::milliseconds bound{500};
    // One tenth of 500 ms is 50 ms. The 30 rounds below then last at least 1500 ms, three times
    // the bound.
    constexpr int step = int(bound.count()) / 10;
    QPointer<QHttpConnection> connection = onlyConnection();
    setHeadTimeout(connection, bound);
    m_client->send(head);
    bool quiet = m_client->staysQuiet(step);
    // Ends early as soon as the client notices something, so a closed connection is not written to
    // for the remaining rounds.
    for (int i = 0; quiet && i < 30; ++i) {
        m_client->send("a");
        quiet = m_client->staysQuiet(step);
    }
    if (closed) {
        // The close may have come during the loop already. The extra two seconds only allow for a
        // slow machine.
        QVERIFY(m_client->waitForClose(int(bound.count()) * 4));
        QTRY_VERIFY(connection.isNull());
        QVERIFY(m_client->received().isEmpty());
    } else {
        // Steady bytes must have held the connection open past three bounds, which shows that the
        // bound runs from the last progress and not from the start of the body.
        QVERIFY(quiet);
        QVERIFY(connection);
        // Once the bytes stop, the bound applies as to any stalled body.
        QVERIFY(m_client->waitForClose(int(bound.count()) * 4));
    }
    QCOMPARE(m_listener->servedCount(), 0);
}

void tst_QHttpConnection::headTimeout()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, answeredKeepingTheConnection);
    QFETCH(bool, closed);

    constexpr std::chrono::milliseconds bound{50};
    QPointer<QHttpConnection> connection = onlyConnection();
    // The connection has existed since init(), so its timer may already run with the usual time.
    // The helper restarts it, and the silent row depends on that.
    setHeadTimeout(connection, bound);
    // Guarded pointers, because a held response is deleted with its connection if that is closed
    // after all.
    QList<QPointer<QHttpResponse>> held;
    m_listener->setHandler([&](QHttpRequest *, QHttpResponse *response) {
        if (!answeredKeepingTheConnection) {
            held << response;
            return;
        }
        // The declared length is what lets the connection stay open after the answer, so that it
        // can become idle and be timed.
        response->setHeader(QStringLiteral("Content-Length"), QStringLiteral("1"));
        response->writeHead(200);
        response->end("x");
    });
    if (!sent.isEmpty())
        m_client->send(sent);

    if (closed) {
        QVERIFY(m_client->waitForClose());
        QTRY_VERIFY(connection.isNull());
        // A time-out closes without a word. The client may have only the earlier answer, ending in
        // its one-byte body, or nothing.
        if (answeredKeepingTheConnection)
            QVERIFY(m_client->received().endsWith("\r\n\r\nx"));
        else
            QVERIFY(m_client->received().isEmpty());
        return;
    }
    // Many times the bound: a connection wrongly timed would be gone by then.
    QVERIFY(m_client->staysQuiet(int(bound.count()) * 10));
    QVERIFY(connection);
    if (!held.isEmpty()) {
        QVERIFY(held.first());
        // The response held back all this time must still work. Its answer is marked last, so the
        // connection closes after it and not through the bound.
        ServedListener::answerPlain(held.first(), "late");
        QVERIFY(m_client->waitForClose());
        QVERIFY(m_client->received().endsWith("late"));
    }
}

void tst_QHttpConnection::answerNotTaken_data()
{
    QTest::addColumn<int>("answerSize");
    QTest::addColumn<int>("readEveryMs");
    QTest::addColumn<bool>("timed");
    QTest::addColumn<bool>("dropped");

    // The client's kernel buffer is made small: what it does not take waits in the server's socket.
    // readEveryMs 0: the client reads nothing until the server has closed or many bounds have passed.
    QTest::addRow("an answer its client never reads is dropped with its connection")
        << 8 * 1024 * 1024 << 0 << true << true;
    QTest::addRow("an answer its client reads slowly but steadily is delivered whole")
        << 8 * 1024 * 1024 << 20 << true << false;
    // 1 KiB fits into the socket's buffer at once, so no bytes are left waiting and no timer may
    // run.
    QTest::addRow("an answer the socket takes at once is not timed, read or not") << 1024 << 0 << false << false;
}

void tst_QHttpConnection::answerNotTaken()
{
    QFETCH(int, answerSize);
    QFETCH(int, readEveryMs);
    QFETCH(bool, timed);
    QFETCH(bool, dropped);

#ifdef Q_OS_WIN
    // Under Wine the server learns of a steady reader's progress too late to tell it from a stalled one
    // (Debian 12's: the row failed at bounds of 0.3, 1.5 and 5 s), and Debian 13's takes a whole answer
    // at once, so that nothing is left to time. Real Windows is not tried here.
    if (timed)
        QSKIP("under Wine a socket's progress does not show when a client takes an answer");
#endif
    constexpr std::chrono::milliseconds bound{300};
    constexpr qint64 readStepBytes = 128 * 1024;
    QPointer<QHttpConnection> connection = onlyConnection();
    // Set before the request is sent, so the timer takes the short bound when the answer starts
    // it.
    setSendTimeout(connection, bound);
    // The server's kernel buffer is made small too: a system's default of megabytes would let the
    // server see a steady reader's progress only every megabyte or so, longer apart than this bound.
    QCOMPARE(m_listener->sockets().size(), 1);
    m_listener->sockets().first()->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
    // The client reads by hand, in steps, into its own buffer.
    QTcpSocket &socket = m_client->socket();
    // Cuts off every receiver of readyRead. Otherwise the client's own reader would empty the
    // socket at once, and the server would never see a stalled client.
    QObject::disconnect(&socket, &QTcpSocket::readyRead, nullptr, nullptr);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    // Limits Qt's own buffer as well. Left unlimited, it would go on taking bytes from the kernel
    // during event processing although the test reads nothing.
    socket.setReadBufferSize(64 * 1024);
    const QByteArray answer(answerSize, 'a');
    bool wasTimed = false;
    m_listener->setHandler([&](QHttpRequest *, QHttpResponse *response) {
        ServedListener::answerPlain(response, answer);
        // Looked at right after the answer is written, because the connection may be gone by the
        // time the test function goes on.
        wasTimed = connection && isSendTimed(connection);
    });
    m_client->send(requestHead("GET / HTTP/1.1"));
    QTRY_COMPARE(m_listener->servedCount(), 1);
    QCOMPARE(wasTimed, timed);

    QByteArray got;
    // Takes one step and returns true only when the socket is no longer connected and nothing is
    // left in it, since bytes may still be waiting after the close.
    const auto readStep = [&] {
        got += socket.read(readStepBytes);
        return socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0;
    };
    // A client that reads nothing can only wait for the server to let go, for which 20 bounds, 6
    // seconds, are allowed.
    if (readEveryMs == 0) {
        // An answer the socket took whole closes its connection at once; one it did not, at the bound.
        QTRY_VERIFY_WITH_TIMEOUT(connection.isNull(), int(bound.count()) * 20);
    } else {
        // Never a pause near the bound between two reads; the answer takes many bounds to arrive.
        QElapsedTimer sinceStart;
        sinceStart.start();
        // Reads every 20 ms against a bound of 300. The 60 second limit stops the loop if the
        // connection never closes.
        while (!readStep() && sinceStart.elapsed() < 60000)
            QTest::qWait(readEveryMs);
        // More than 900 ms must have passed. A timer that did not start again on progress would
        // have cut the answer off at 300, so a faster delivery would prove nothing.
        QVERIFY2(sinceStart.elapsed() > bound.count() * 3, "the answer did not take several bounds to arrive");
    }
    // Collects what the buffers still hold after the close. In the row that never read, this is
    // the first reading of all.
    QVERIFY(QTest::qWaitFor([&] { return readStep(); }, 20000));
    // The client's own reader takes what is left when it sees the close.
    got += m_client->received();
    if (dropped) {
        // Compared with the headers included: even with them, less arrived than the body alone
        // would need.
        QVERIFY(got.size() < answer.size());
    } else {
        QVERIFY(got.endsWith(answer));
        // The end of the head, its four bytes of line ends and the body must add up to all that
        // was received, so nothing is repeated or added.
        QCOMPARE(got.indexOf("\r\n\r\n") + 4 + answer.size(), got.size());
    }
    QTRY_VERIFY(m_listener->connections().isEmpty());
}

void tst_QHttpConnection::peerGoneBeforeAcceptIsNotServed_data()
{
    QTest::addColumn<QByteArray>("sent");

    QTest::addRow("a complete GET") << requestHead("GET /?params=e30%3D HTTP/1.1", "Host: 127.0.0.1\r\n");
    QTest::addRow("a complete POST")
        << requestHead("POST / HTTP/1.1", "Host: 127.0.0.1\r\nContent-Length: 4\r\n") + "e30=";
    QTest::addRow("nothing") << QByteArray();
}

void tst_QHttpConnection::peerGoneBeforeAcceptIsNotServed()
{
    QFETCH(QByteArray, sent);

    // The test uses its own server and client, because the listener made by init() would accept
    // with an ordinary socket that knows its peer.
    PeerlessServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(10000));
    // In the row that sends nothing, the later wait for bytes compares 0 with 0 and passes at
    // once.
    if (!sent.isEmpty()) {
        client.write(sent);
        QVERIFY(client.waitForBytesWritten(10000));
    }
    QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 10000));
    QTcpSocket *socket = server.nextPendingConnection();
    // The bytes are there to be read: only the missing peer stops them.
    QVERIFY(QTest::qWaitFor([&] { return socket->bytesAvailable() == sent.size(); }, 10000));

    // The parent of the connection. Should the connection not delete itself, it is deleted with
    // this object when the test function ends.
    QObject owner;
    LogCapture log;
    QPointer<QHttpConnection> connection = new QHttpConnection(socket, &owner);
    int handedOut = 0;
    connect(connection, &QHttpConnection::newRequest, this, [&](QHttpRequest *, QHttpResponse *) { ++handedOut; });
    // The connection must end by itself while the client is still connected, and also when no byte
    // was sent.
    QTRY_VERIFY(connection.isNull());
    QCOMPARE(handedOut, 0);
    QVERIFY(log.lines().isEmpty());
    // The client must see the close too, so the server's end of the socket was really shut and not
    // merely forgotten.
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
}

// Runs the tests under a QCoreApplication: the sockets and timers need its event loop, but nothing
// needs a display.
QTEST_GUILESS_MAIN(tst_QHttpConnection)
#include "tst_qhttpconnection.moc"
