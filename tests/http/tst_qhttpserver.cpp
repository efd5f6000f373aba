// SPDX-License-Identifier: MIT
#include "httpclient.h"
#include "qhttpconnection_p.h"
#include "refusedconnect.h"
#include "servedlistener.h"
#include "wireformat.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryFile>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

#include <memory>
#include <vector>

#ifdef KY_FDLIMIT_LISTENER
#include <unistd.h>
#endif

// Runs QHttpServer against real local TCP sockets and checks which clients it accepts, how
// requests reach the application and what happens on close, destruction and descriptor shortage.
// Each test builds its own listener and clients, so no state passes from one to the next. Bytes
// written by a RawClient become a QHttpConnection and then a Served record, which the tests read
// back from ServedListener. That takes event loop turns, so results are mostly awaited with the
// QTRY macros before they are compared. The descriptor test runs its listener in a child process,
// because the lowered limit would starve the test's own sockets too.
class tst_QHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void listenOnATakenPortFails();
    void closeBeforeListenIsHarmless();
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
    // row.
    void servesOnlyTheAddressItListensOn_data();
    void servesOnlyTheAddressItListensOn();
    void eachClientGetsItsOwnConnection();
    void closeRefusesNewClientsButFinishesOldRequests();
    void newRequestCarriesTheConnectionsPointers();
    void destroyingTheListenerClosesItsConnections();
    void outOfDescriptorsBacksOffAndResumes();
};

void tst_QHttpServer::listenOnATakenPortFails()
{
    // Port 0 lets the system pick a free port, so the second listen meets one that is certainly
    // taken.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));

    QHttpServer listener;
    QVERIFY(!listener.listen(QHostAddress::LocalHost, holder.serverPort()));
    QCOMPARE(listener.serverPort(), quint16(0));
    listener.close();
    listener.close();

    // The failed listener has been closed twice by now. A client arriving at holder shows that
    // this left the other socket listening, and the child search shows that the client did not end
    // up in the listener.
    RawClient client;
    QVERIFY(client.connectTo(holder.serverPort()));
    QTRY_VERIFY(holder.hasPendingConnections());
    QVERIFY(listener.findChildren<QHttpConnection *>().isEmpty());
}

void tst_QHttpServer::closeBeforeListenIsHarmless()
{
    QHttpServer listener;
    listener.close();
    QCOMPARE(listener.serverPort(), quint16(0));
    // An early close must not spoil a later listen: the port goes from 0 to a real number and back
    // to 0.
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QVERIFY(listener.serverPort() != 0);
    listener.close();
    QCOMPARE(listener.serverPort(), quint16(0));
}

void tst_QHttpServer::servesOnlyTheAddressItListensOn_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("served");

    QTest::addRow("a client dialling 127.0.0.1 is served") << QStringLiteral("127.0.0.1") << true;
    // Linux routes all of 127/8 to lo, so only the bound address keeps 127.0.0.2 out.
    QTest::addRow("a client dialling 127.0.0.2 is refused") << QStringLiteral("127.0.0.2") << false;
}

void tst_QHttpServer::servesOnlyTheAddressItListensOn()
{
    QFETCH(QString, address);
    QFETCH(bool, served);

    ServedListener listener;
    QVERIFY(listener.listen());

    QTcpSocket socket;
    // UnknownSocketError stands for "no error yet", so the wait below ends on either outcome, a
    // connection or a failure.
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    connect(&socket, &QTcpSocket::errorOccurred, this, [&](QAbstractSocket::SocketError e) { error = e; });
    socket.connectToHost(QHostAddress(address), listener.port());
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::ConnectedState || error != QAbstractSocket::UnknownSocketError,
                             refusedConnectMs);

    if (served) {
        // The client can be connected before the server has accepted it, since the kernel
        // completes the handshake, so this has to wait.
        QTRY_COMPARE(listener.connections().size(), 1);
    } else {
        QCOMPARE(error, QAbstractSocket::ConnectionRefusedError);
        QVERIFY(listener.connections().isEmpty());
    }
}

void tst_QHttpServer::eachClientGetsItsOwnConnection()
{
    ServedListener listener;
    QVERIFY(listener.listen());

    constexpr int kClients = 8;
    std::vector<std::unique_ptr<RawClient>> clients;
    QSet<quint16> clientPorts;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(new RawClient);
        QVERIFY(clients.back()->connectTo(listener.port()));
        // A client's local port is the peer port the server sees, which lets the two sides be
        // matched without sending anything.
        clientPorts.insert(clients.back()->socket().localPort());
    }
    QTRY_COMPARE(listener.connections().size(), kClients);

    QSet<quint16> servedPeers;
    for (QHttpConnection *connection : listener.connections()) {
        const QList<QTcpSocket *> sockets = connection->findChildren<QTcpSocket *>();
        QCOMPARE(sockets.size(), 1);
        servedPeers.insert(sockets.first()->peerPort());
    }
    // Sets are compared because connections need not be listed in the order the clients dialled.
    QCOMPARE(servedPeers, clientPorts);

    for (int i = 0; i < kClients; ++i)
        clients[i]->send(requestHead("GET /" + QByteArray::number(i) + " HTTP/1.1"));
    QTRY_COMPARE(listener.servedCount(), kClients);
    QSet<quint16> requestPeers;
    for (const Served &s : listener.served()) {
        // The path names the sender: "/5" gives 5, so the record must carry the port of
        // clients[5], whatever order the requests were served in.
        const int i = s.path.mid(1).toInt();
        QCOMPARE(s.remotePort, clients[i]->socket().localPort());
        requestPeers.insert(s.remotePort);
    }
    QCOMPARE(requestPeers.size(), kClients);
}

void tst_QHttpServer::closeRefusesNewClientsButFinishesOldRequests()
{
    ServedListener listener;
    QVERIFY(listener.listen());
    // Read before the close, after which serverPort() is 0 and the old number could no longer be
    // asked for.
    const quint16 port = listener.port();

    RawClient early;
    QVERIFY(early.connectTo(port));
    // Two of the four announced body bytes are sent, which keeps the request open across the
    // close. The "cd" sent later completes it as "abcd".
    early.send("POST /late HTTP/1.1\r\nContent-Length: 4\r\n\r\nab");
    QTRY_VERIFY(listener.requestInProgress());

    listener.server().close();
    QCOMPARE(listener.server().serverPort(), quint16(0));

    QByteArray refused;
    QVERIFY2(connectIsRefused(port, &refused), refused.constData());

    early.send("cd");
    QTRY_COMPARE(listener.servedCount(), 1);
    QCOMPARE(listener.served().first().path, QStringLiteral("/late"));
    QCOMPARE(listener.served().first().body, QByteArray("abcd"));
    QCOMPARE(listener.connections().size(), 1);
}

void tst_QHttpServer::newRequestCarriesTheConnectionsPointers()
{
    ServedListener listener;
    QVERIFY(listener.listen());
    RawClient client;
    QVERIFY(client.connectTo(listener.port()));
    // The connection must exist before its signal can be hooked, and the hook must be in place
    // before the client sends, or the first request would be missed.
    QTRY_COMPARE(listener.connections().size(), 1);

    QList<QPair<QHttpRequest *, QHttpResponse *>> fromConnection;
    connect(listener.connections().first(), &QHttpConnection::newRequest, this,
            [&](QHttpRequest *request, QHttpResponse *response) { fromConnection.append({request, response}); });

    // Both requests go out in one write on one connection, so the pairs must match in order, index
    // by index.
    client.send(requestHead("GET /one HTTP/1.1") + requestHead("GET /two HTTP/1.1"));
    QTRY_COMPARE(listener.servedCount(), 2);
    QCOMPARE(fromConnection.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(listener.served().at(i).requestId, fromConnection.at(i).first);
        QCOMPARE(listener.served().at(i).responseId, fromConnection.at(i).second);
    }
    QVERIFY(fromConnection.at(0).first != fromConnection.at(1).first);
}

void tst_QHttpServer::destroyingTheListenerClosesItsConnections()
{
    std::unique_ptr<ServedListener> listener(new ServedListener);
    QVERIFY(listener->listen());

    // Three stages are covered: nothing sent, a head cut off in the middle, and a complete request
    // left without an answer. Only the last one counts as served.
    RawClient idle, midRequest, unanswered;
    for (RawClient *client : {&idle, &midRequest, &unanswered})
        QVERIFY(client->connectTo(listener->port()));
    midRequest.send("GET /never-finished HTTP/1.1\r\nHost: 127");
    unanswered.send(requestHead("GET /kept-waiting HTTP/1.1"));
    QTRY_COMPARE(listener->servedCount(), 1);
    QTRY_COMPARE(listener->connections().size(), 3);

    // A QPointer turns null when its object is destroyed, so it can be tested after the reset,
    // where a plain pointer would dangle.
    QList<QPointer<QHttpConnection>> connections;
    for (QHttpConnection *connection : listener->connections())
        connections.append(connection);
    // Copied, because the list it comes from goes away with the listener.
    const Served served = listener->served().first();

    listener.reset();
    // Checked without waiting: the connections must be gone when the destructor returns. The
    // clients need event loop turns to notice the close, hence the QTRY below.
    for (const QPointer<QHttpConnection> &connection : connections)
        QVERIFY(connection.isNull());
    for (RawClient *client : {&idle, &midRequest, &unanswered})
        QTRY_VERIFY(client->closedByServer());
    QVERIFY(unanswered.received().isEmpty());
    QTRY_VERIFY(served.response.isNull());
    QVERIFY(served.request.isNull());
}

#ifdef KY_FDLIMIT_LISTENER
namespace {

// User and system time of a process of ours, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    // The result is -1 if the file cannot be opened or has too few fields, and the caller checks
    // for that.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The split starts at the third field of the file, the state, so indexes 11 and 12 are fields
    // 14 and 15, user and system time.
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

} // namespace
#endif

void tst_QHttpServer::outOfDescriptorsBacksOffAndResumes()
{
#ifndef KY_FDLIMIT_LISTENER
    QSKIP("needs a process whose descriptor limit can be lowered");
#else
    constexpr int limit = 64;
    constexpr int clients = 100;
    // UndefinedBehaviorSanitizer checks a type it has not seen yet by writing the object to a pipe,
    // which cannot be made without descriptors: out of them it reports sound objects as bad ones.
    // AddressSanitizer still checks every access.
    QTemporaryFile vptrSuppression;
    QVERIFY(vptrSuppression.open());
    vptrSuppression.write("vptr:*\n");
    // The child opens the file by name, so the text must have left this process's buffer before
    // the child starts.
    vptrSuppression.flush();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Options already set are kept: "a=1" becomes "a=1:suppressions=" and the file name.
    const QString ubsan = environment.value(QStringLiteral("UBSAN_OPTIONS"));
    environment.insert(QStringLiteral("UBSAN_OPTIONS"), (ubsan.isEmpty() ? QString() : ubsan + QLatin1Char(':'))
                                                            + QStringLiteral("suppressions=") + vptrSuppression.fileName());
    QProcess listener;
    listener.setProcessEnvironment(environment);
    listener.start(QStringLiteral(KY_FDLIMIT_LISTENER), {QString::number(limit)});
    QVERIFY(listener.waitForStarted());
    // Also runs when a failed QVERIFY returns early. Being declared after the process, it ends the
    // child before the QProcess is destroyed.
    auto ends = qScopeGuard([&] {
        listener.closeWriteChannel();
        if (!listener.waitForFinished(10000)) {
            listener.kill();
            listener.waitForFinished();
        }
    });
    QByteArray out;
    QVERIFY(QTest::qWaitFor([&] {
        out += listener.readAllStandardOutput();
        // A child that exits early ends the wait too, so the check below fails at once with its
        // output.
        return out.contains('\n') || listener.state() == QProcess::NotRunning;
    }, 15000));
    QVERIFY2(out.startsWith("port "), out.constData());
    // "port 40001" and a newline become 40001: mid(5) drops the prefix and trimmed() the line end.
    const quint16 port = quint16(out.mid(5).trimmed().toUInt());

    // More idle connections than the listener has descriptors for.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < clients; ++i) {
        idle.push_back(std::make_unique<RawClient>());
        // Connecting can succeed beyond the limit, as the kernel queues finished handshakes until
        // the listener accepts them.
        QVERIFY(idle.back()->connectTo(port));
    }
    QByteArray log;
    const QByteArray pause = "http accept failed, pausing accepts";
    QVERIFY(QTest::qWaitFor([&] {
        log += listener.readAllStandardError();
        return log.contains(pause);
    }, 15000));

    // While it cannot accept it waits instead of retrying at once: a spinning listener takes a whole
    // core, one that backs off next to nothing. Loaded machines only give it less.
    const qint64 before = cpuTicks(listener.processId());
    QTest::qWait(1000);
    const qint64 after = cpuTicks(listener.processId());
    QVERIFY(before >= 0 && after >= 0);
    // The bound is half a second of processor time over a one second wait: at 100 ticks per
    // second, fewer than 50.
    QVERIFY2(after - before < sysconf(_SC_CLK_TCK) / 2, QByteArray::number(after - before).constData());

    // Once descriptors are free again it accepts again, and the pause was reported once.
    idle.clear();
    QByteArray answer;
    const bool answered = QTest::qWaitFor([&] {
        // An empty answer means another try, since the listener may still be pausing.
        answer = exchange(port, requestHead("GET / HTTP/1.1"), 1000);
        return !answer.isEmpty();
    }, 20000);
    log += listener.readAllStandardError();
    QVERIFY2(answered, log.right(4000).constData());
    QVERIFY2(answer.endsWith("\r\n\r\nok"), answer.constData());
    // Read once more so that a message arriving during the last checks is counted too.
    log += listener.readAllStandardError();
    QCOMPARE(log.count(pause), 1);
#endif
}

// No GUI application is created, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_QHttpServer)
#include "tst_qhttpserver.moc"
