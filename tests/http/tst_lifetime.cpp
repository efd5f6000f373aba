// SPDX-License-Identifier: MIT
#include "heapusage.h"
#include "qhttpconnection_p.h"
#include "servedlistener.h"
#include "warningcounter.h"
#include "wireformat.h"

#include <QtCore/QElapsedTimer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

#include <vector>

namespace {

// What a client of a wave does; the wave cycles through all of them.
enum class Kind {
    AnsweredAtOnce,
    // The response is held in m_late and answered only after the client has aborted.
    AnsweredAfterTheClientLeft,
    AbandonedMidHeaders,
    AbandonedMidBody,
    VanishesAfterConnecting,
    KeptAliveThenClosedByTheClient,
    PipelinedThenClosed,
};
// Has to equal the number of enumerators above, since runWave() casts an index modulo this value
// to Kind.
constexpr int kKinds = 7;

// The moment in the teardown of a connection at which the late answer is tried.
enum class LateAt { SocketJustLost, ConnectionDestroyed, ResponseDeleted };

struct WaveClient
{
    Kind kind;
    std::unique_ptr<QTcpSocket> socket;
    QByteArray received;
    bool disconnected = false;
};

// 30 waves of 100 make 3000 connections; without the 3 warm-up waves, 2700 are measured.
constexpr int kWaveSize = 100;
constexpr int kWaves = 30;
// Qt's and the allocator's caches settle within the first waves; only the rest are measured.
constexpr int kWarmUpWaves = 3;
// Applies to each of the three waits in runWave() separately, not to the wave as a whole.
constexpr int kWaveTimeoutMs = 30000;
// Twice the creep seen from Qt itself, and below what a never-freed parser state (32 bytes plus the
// allocator's header) leaves per connection.
constexpr qint64 kHeapSlackPerConnection = 32;

const QByteArray kKeptBody = "kept";

// glib's slice allocator keeps what it frees, so under the glib event dispatcher the heap creeps up
// with the number of socket notifiers ever made. Qt's own dispatcher leaves only our allocations.
const bool kWithoutGlib = qputenv("QT_NO_GLIB", "1");

} // namespace

// Lets the enum be used as a column of test data.
Q_DECLARE_METATYPE(LateAt)

class tst_Lifetime : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void thousandsOfConnectionsLeaveNothingBehind();
    void lateAnswerToAGoneSocket_data();
    void lateAnswerToAGoneSocket();

private:
    bool runWave(int firstIndex);
    bool nothingLeft() const;

    std::unique_ptr<ServedListener> m_listener;
    // Guarded, because a response may be deleted with its connection while it waits here.
    QList<QPointer<QHttpResponse>> m_late;
    int m_lateAnswered = 0;
};

void tst_Lifetime::init()
{
    m_listener.reset(new ServedListener([this](QHttpRequest *request, QHttpResponse *response) {
        const QString path = request->path();
        if (path == QLatin1String("/late")) {
            // Left without an answer, so the connection stays open until the client leaves.
            m_late.append(response);
        } else if (path == QLatin1String("/keep")) {
            // The declared length lets the client find the end of the body, so the connection can
            // be kept.
            response->setHeader(QStringLiteral("Content-Length"), QString::number(kKeptBody.size()));
            response->writeHead(200);
            response->end(kKeptBody);
        } else {
            // Sent without a length, so the server closes the connection behind it; runWave()
            // waits for that close.
            ServedListener::answerPlain(response, "now");
        }
    }));
    QVERIFY(m_listener->listen());
}

void tst_Lifetime::cleanup()
{
    m_listener.reset();
    m_late.clear();
}

// Looks in two ways: among the listener's children, and through the guards, which also catch a
// request or response that is no longer below the listener.
bool tst_Lifetime::nothingLeft() const
{
    if (!m_listener->connections().isEmpty() || !m_listener->sockets().isEmpty())
        return false;
    for (const Served &s : m_listener->served()) {
        if (s.request || s.response)
            return false;
    }
    for (const QPointer<QHttpResponse> &late : m_late) {
        if (late)
            return false;
    }
    return true;
}

bool tst_Lifetime::runWave(int firstIndex)
{
    // Sized once and not resized while in use, because the slots below hold references to the
    // elements.
    std::vector<WaveClient> clients(kWaveSize);
    for (int i = 0; i < kWaveSize; ++i) {
        WaveClient &c = clients[i];
        // 100 is no multiple of 7, so the mix shifts from wave to wave: wave 1 starts at index
        // 100, and 100 % 7 = 2 is AbandonedMidHeaders. Each kind occurs 14 or 15 times in a wave.
        c.kind = Kind((firstIndex + i) % kKinds);
        c.socket.reset(new QTcpSocket);
        connect(c.socket.get(), &QTcpSocket::readyRead, this, [&c] { c.received += c.socket->readAll(); });
        connect(c.socket.get(), &QTcpSocket::disconnected, this, [&c] { c.disconnected = true; });
        c.socket->connectToHost(QHostAddress::LocalHost, m_listener->port());
    }
    // Nobody writes or leaves before all are connected, so the whole wave is open at the same
    // time.
    if (!QTest::qWaitFor([&] {
            for (const WaveClient &c : clients) {
                if (c.socket->state() != QAbstractSocket::ConnectedState)
                    return false;
            }
            return true;
        }, kWaveTimeoutMs))
        return false;

    int lateExpected = 0;
    for (WaveClient &c : clients) {
        switch (c.kind) {
        case Kind::AnsweredAtOnce:
            c.socket->write(requestHead("GET /now HTTP/1.1"));
            break;
        case Kind::AnsweredAfterTheClientLeft:
            c.socket->write(requestHead("GET /late HTTP/1.1"));
            ++lateExpected;
            break;
        case Kind::AbandonedMidHeaders:
            // The header block never ends, so this request is not handed out.
            c.socket->write("GET /never HTTP/1.1\r\nHost: 12");
            break;
        case Kind::AbandonedMidBody:
            // Only 3 of the 100 declared bytes are sent, which leaves the parser waiting in the
            // middle of the body.
            c.socket->write("POST /never HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc");
            break;
        case Kind::VanishesAfterConnecting:
            c.socket->abort();
            break;
        case Kind::KeptAliveThenClosedByTheClient:
            c.socket->write(requestHead("GET /keep HTTP/1.1"));
            break;
        case Kind::PipelinedThenClosed:
            // Both requests go out in one write. The first answer keeps the connection, the second
            // closes it.
            c.socket->write(requestHead("GET /keep HTTP/1.1") + requestHead("GET /now HTTP/1.1"));
            break;
        }
    }

    const int lateBefore = int(m_late.size());
    const bool answered = QTest::qWaitFor([&] {
        if (int(m_late.size()) - lateBefore < lateExpected)
            return false;
        // Only kinds with a visible outcome are waited for: a close, or the kept body. The
        // abandoned and vanished clients get no answer, and the late ones are covered by the count
        // above.
        for (const WaveClient &c : clients) {
            if ((c.kind == Kind::AnsweredAtOnce || c.kind == Kind::PipelinedThenClosed) && !c.disconnected)
                return false;
            if (c.kind == Kind::KeptAliveThenClosedByTheClient && !c.received.endsWith(kKeptBody))
                return false;
        }
        return true;
    }, kWaveTimeoutMs);
    if (!answered)
        return false;

    for (WaveClient &c : clients)
        c.socket->abort();
    // Let the server notice some of the losses, then answer whatever is still there.
    QCoreApplication::processEvents();
    // Responses whose connection is already gone are null here and skipped. How many remain
    // depends on timing, so m_lateAnswered is only reported and not checked.
    for (int i = lateBefore; i < m_late.size(); ++i) {
        QHttpResponse *late = m_late.at(i);
        if (!late)
            continue;
        late->setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
        late->writeHead(200);
        late->write("too");
        late->end("late");
        ++m_lateAnswered;
    }
    // The client sockets go before the wait, so they are not part of the heap measured after the
    // wave.
    clients.clear();

    if (!QTest::qWaitFor([this] { return nothingLeft(); }, kWaveTimeoutMs))
        return false;
    // Runs the deletions still pending, so that none is carried into the next wave or into a heap
    // reading.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Cleared only after nothingLeft() has looked at the guards. Kept snapshots would count as
    // heap growth.
    m_listener->clearServed();
    m_late.clear();
    return true;
}

void tst_Lifetime::thousandsOfConnectionsLeaveNothingBehind()
{
    WarningCounter warnings;

    QElapsedTimer timer;
    timer.start();
    for (int wave = 0; wave < kWarmUpWaves; ++wave)
        QVERIFY2(runWave(wave * kWaveSize), "a warm-up wave did not settle");
    // The baseline, taken once the first waves have filled the caches.
    const qint64 heapAfterWarmUp = qint64(heapInUse());

    for (int wave = kWarmUpWaves; wave < kWaves; ++wave)
        QVERIFY2(runWave(wave * kWaveSize), qPrintable(QStringLiteral("wave %1 did not settle").arg(wave)));
    const qint64 heapAtEnd = qint64(heapInUse());

    QVERIFY(nothingLeft());
    QCOMPARE(warnings.count(), 0);
    const qint64 growth = heapAtEnd - heapAfterWarmUp;
    const qint64 measured = qint64(kWaves - kWarmUpWaves) * kWaveSize;
    qInfo("%d connections in %lld ms; heap %+lld bytes over the last %lld; %d late answers given",
          kWaves * kWaveSize, timer.elapsed(), growth, measured, m_lateAnswered);
    // With 2700 measured connections the limit is 2700 * 32 = 86400 bytes. A heap that shrank
    // gives a negative growth and passes.
    QVERIFY2(growth < kHeapSlackPerConnection * measured,
             qPrintable(QStringLiteral("heap grew by %1 bytes over %2 connections").arg(growth).arg(measured)));
}

void tst_Lifetime::lateAnswerToAGoneSocket_data()
{
    QTest::addColumn<LateAt>("at");

    QTest::addRow("just after the socket was lost, before the connection is disposed of") << LateAt::SocketJustLost;
    QTest::addRow("after the connection was destroyed, before the response is deleted")
        << LateAt::ConnectionDestroyed;
    QTest::addRow("after the response was deleted, when the guard is null") << LateAt::ResponseDeleted;
}

void tst_Lifetime::lateAnswerToAGoneSocket()
{
    QFETCH(LateAt, at);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_listener->port());
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    client.write(requestHead("GET /late HTTP/1.1"));
    QTRY_COMPARE(m_late.size(), 1);
    const QPointer<QHttpResponse> response = m_late.first();
    // value(0) gives null for an empty list, so a missing connection fails the check below instead
    // of reading past the list.
    QHttpConnection *connection = m_listener->connections().value(0);
    QVERIFY(connection);
    QTcpSocket *serverSocket = m_listener->sockets().value(0);
    QVERIFY(serverSocket);

    bool answered = false;
    int done = 0;
    connect(response, &QHttpResponse::done, this, [&done] { ++done; });
    WarningCounter warnings;
    // Answers at most once, as both socket signals may call it for one loss. A failed check in
    // here leaves only the lambda, not the test function.
    auto answer = [&] {
        if (answered || !response)
            return;
        answered = true;
        QVERIFY(!response->isSocketAvailab());
        QVERIFY(!response->IsConnectionAvailable());
        // The head and the body are accepted without a warning even though nobody can receive
        // them.
        response->writeHead(200);
        response->write("late");
        QCOMPARE(warnings.count(), 0);
        if (at == LateAt::ConnectionDestroyed) {
            // Finished with its connection: what would change it is refused aloud.
            QTest::ignoreMessage(QtWarningMsg, "QHttpResponse::setHeader() Cannot set headers after response has finished.");
            QTest::ignoreMessage(QtWarningMsg, "QHttpResponse::end() Cannot write end after response has finished.");
        }
        response->setHeader(QStringLiteral("X-Late"), QStringLiteral("1"));
        response->end();
    };
    // Connected after the connection's own slots, so these run once it has learnt of the loss.
    if (at == LateAt::SocketJustLost) {
        // Either signal may be the first to report the loss, so both are connected; answered makes
        // the second call do nothing.
        connect(serverSocket, &QTcpSocket::errorOccurred, this, answer);
        connect(serverSocket, &QTcpSocket::disconnected, this, answer);
    } else if (at == LateAt::ConnectionDestroyed) {
        // QObject emits destroyed() before it deletes its children.
        connect(connection, &QObject::destroyed, this, answer);
    }

    client.abort();
    QTRY_VERIFY(m_listener->connections().isEmpty());
    QTRY_VERIFY(response.isNull());
    // Does nothing in a passing run: in the first two rows the answer was given from a signal, and
    // in the third the guard is null.
    answer();

    QCOMPARE(answered, at != LateAt::ResponseDeleted);
    // end() reports done() just after the loss of the socket. After the connection's destruction
    // it is refused, so done stays 0 and the two refusals are the 2 warnings expected below.
    QCOMPARE(done, at == LateAt::SocketJustLost ? 1 : 0);
    QCOMPARE(warnings.count(), at == LateAt::ConnectionDestroyed ? 2 : 0);
    QVERIFY(nothingLeft());
}

QTEST_GUILESS_MAIN(tst_Lifetime)
#include "tst_lifetime.moc"
