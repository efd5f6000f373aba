// SPDX-License-Identifier: MIT
// Who owns the far end of a loopback connection: the decisions on what each system reports, and the
// system's own answer for a client of this process.
#include "peeruser_p.h"

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

using kyPeerUser::Owner;
using kyPeerUser::ProcessUser;
using kyPeerUser::TcpOwnerRow;

Q_DECLARE_METATYPE(QVector<TcpOwnerRow>)

namespace {

constexpr quint32 loopback = 0x7f000001;
constexpr quint32 ownPid = 100;
const kyPeerUser::Endpoints ends{loopback, 50000, loopback, 10301};

// The processes the Windows rows name, and what their tokens would say.
ProcessUser userOf(quint32 pid, QByteArray *why)
{
    switch (pid) {
    case 200:
        return ProcessUser::Ours;
    case 300:
        *why = "S-1-5-21-1-2-3-1001";
        return ProcessUser::Other;
    case 4:
        *why = "S-1-5-18";
        return ProcessUser::Other;
    default:
        *why = "OpenProcess failed (error 5)";
        return ProcessUser::Unknown;
    }
}

TcpOwnerRow peerRow(quint32 pid)
{
    return {ends.peerAddress, ends.peerPort, ends.localAddress, ends.localPort, pid};
}

// Our own accepted socket: the same four values the other way round.
TcpOwnerRow ourRow(quint32 pid)
{
    return {ends.localAddress, ends.localPort, ends.peerAddress, ends.peerPort, pid};
}

// A client of this process on a loopback listener, both ends connected and the client's first byte
// received, so that every system has seen the client send; ends is the connection as accepted.
struct LoopbackPair
{
    QTcpServer server;
    QTcpSocket client;
    QTcpSocket *accepted = nullptr;
    kyPeerUser::Endpoints ends;

    bool connect()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!client.waitForConnected(10000) || !server.waitForNewConnection(10000))
            return false;
        accepted = server.nextPendingConnection();
        client.write("x");
        return accepted && client.waitForBytesWritten(10000)
            && (accepted->bytesAvailable() > 0 || accepted->waitForReadyRead(10000))
            && kyPeerUser::endpointsOf(*accepted, &ends);
    }
};

// Asks until the system names the peer's process, or says it is not our user's. Wine names a
// connection's process a while after its first bytes, in some roots never; Windows and Linux at once.
bool knowsPeer(kyPeerUser::Lookup &lookup, const kyPeerUser::Endpoints &ends, kyPeerUser::Verdict &verdict)
{
    verdict = lookup.ownerOfPeer(ends);
    return verdict.owner != Owner::Unknown;
}

} // namespace

// Where the system named no process for a live connection within the bound (Wine in some roots), the
// lookup cannot be tried on a real connection here; its decision is still tried by the tables.
#define skipWhereNoProcessIsNamed(verdict)                                                                   \
    if ((verdict).owner == Owner::Unknown && (verdict).why.contains("names no process"))                    \
    QSKIP("this system named no process for a live loopback connection (Wine does so in some roots)")

class tst_PeerUser : public QObject
{
    Q_OBJECT

private slots:
    void socketOwner_data();
    void socketOwner();
    void tableOwner_data();
    void tableOwner();
    void clientOfThisProcess();
    void connectionNobodyHas();
    void lookupCost();
};

void tst_PeerUser::socketOwner_data()
{
    QTest::addColumn<QByteArray>("failure");
    QTest::addColumn<uint>("uid");
    QTest::addColumn<qulonglong>("inode");
    QTest::addColumn<uint>("ownUid");
    QTest::addColumn<int>("owner");
    QTest::addColumn<QByteArray>("why");

    const int host = int(Owner::Host);
    const int other = int(Owner::Other);
    const int unknown = int(Owner::Unknown);
    QTest::addRow("a socket of the host's own user is the host's") << QByteArray() << 1000u << 77ull << 1000u << host << QByteArray();
    QTest::addRow("another user's socket is another's, by its uid")
        << QByteArray() << 65534u << 77ull << 1000u << other << QByteArray("another user's socket (uid 65534)");
    QTest::addRow("root's socket is another's to a host that is not root")
        << QByteArray() << 0u << 77ull << 1000u << other << QByteArray("another user's socket (uid 0)");
    QTest::addRow("root's socket is the host's when the host runs as root") << QByteArray() << 0u << 77ull << 0u << host << QByteArray();
    QTest::addRow("a socket its process closed keeps its user's uid") << QByteArray() << 1000u << 0ull << 1000u << host << QByteArray();
    QTest::addRow("a closed socket of another user is another's")
        << QByteArray() << 65534u << 0ull << 1000u << other << QByteArray("another user's socket (uid 65534)");
    QTest::addRow("a closed socket reported as root's cannot be told, not even by root")
        << QByteArray() << 0u << 0ull << 0u << unknown
        << QByteArray("its user cannot be told: its socket is closed, and the system reports no user for it");
    QTest::addRow("a failed lookup cannot be told, and says why")
        << QByteArray("sock_diag lookup: No such file or directory") << 1000u << 77ull << 1000u << unknown
        << QByteArray("its user cannot be told: sock_diag lookup: No such file or directory");
}

void tst_PeerUser::socketOwner()
{
    QFETCH(QByteArray, failure);
    QFETCH(uint, uid);
    QFETCH(qulonglong, inode);
    QFETCH(uint, ownUid);
    QFETCH(int, owner);
    QFETCH(QByteArray, why);

    kyPeerUser::SocketRecord record;
    record.failure = failure;
    record.uid = uid;
    record.inode = inode;
    const kyPeerUser::Verdict verdict = kyPeerUser::judgeSocket(record, ownUid);
    QCOMPARE(int(verdict.owner), owner);
    QCOMPARE(verdict.why, why);
}

void tst_PeerUser::tableOwner_data()
{
    QTest::addColumn<QVector<TcpOwnerRow>>("rows");
    QTest::addColumn<int>("owner");
    QTest::addColumn<QByteArray>("why");

    const TcpOwnerRow elsewhere{loopback, 40000, loopback, 8080, 300};
    const int host = int(Owner::Host);
    const int other = int(Owner::Other);
    const int unknown = int(Owner::Unknown);
    QTest::addRow("the peer's row names the host's own process")
        << QVector<TcpOwnerRow>{elsewhere, ourRow(ownPid), peerRow(ownPid)} << host << QByteArray();
    QTest::addRow("the peer's row names a process of the host's user")
        << QVector<TcpOwnerRow>{ourRow(ownPid), peerRow(200)} << host << QByteArray();
    QTest::addRow("the peer's row names another user's process")
        << QVector<TcpOwnerRow>{ourRow(ownPid), peerRow(300)} << other
        << QByteArray("another user's socket (S-1-5-21-1-2-3-1001, process 300)");
    QTest::addRow("the peer's row names a process of SYSTEM")
        << QVector<TcpOwnerRow>{peerRow(4), ourRow(ownPid)} << other << QByteArray("another user's socket (S-1-5-18, process 4)");
    QTest::addRow("the peer's row names a process whose user cannot be read")
        << QVector<TcpOwnerRow>{peerRow(500)} << unknown
        << QByteArray("its user cannot be told: process 500: OpenProcess failed (error 5)");
    QTest::addRow("the peer's row names no process, as Wine's table does before the client sends")
        << QVector<TcpOwnerRow>{ourRow(0), peerRow(0)} << unknown
        << QByteArray("its user cannot be told: the system names no process for its connection");
    QTest::addRow("only the host's own end of the connection is listed")
        << QVector<TcpOwnerRow>{elsewhere, ourRow(ownPid)} << unknown
        << QByteArray("its user cannot be told: the system lists no such connection");
    QTest::addRow("an empty table") << QVector<TcpOwnerRow>{} << unknown
                                    << QByteArray("its user cannot be told: the system lists no such connection");
}

void tst_PeerUser::tableOwner()
{
    QFETCH(QVector<TcpOwnerRow>, rows);
    QFETCH(int, owner);
    QFETCH(QByteArray, why);

    const kyPeerUser::Verdict verdict = kyPeerUser::judgeTable(rows.constData(), rows.size(), ends, ownPid, userOf);
    QCOMPARE(int(verdict.owner), owner);
    QCOMPARE(verdict.why, why);
}

void tst_PeerUser::clientOfThisProcess()
{
    LoopbackPair pair;
    QVERIFY(pair.connect());
    kyPeerUser::Lookup lookup;
    kyPeerUser::Verdict verdict = lookup.ownerOfPeer(pair.ends);
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    // Wine fills in a connection's process some time after its first bytes (until then it names none),
    // where Windows and Linux know it at once: asked again until it does, within a bound.
    if (!QTest::qWaitFor([&] { return knowsPeer(lookup, pair.ends, verdict); }, 10000)) {
        skipWhereNoProcessIsNamed(verdict);
    }
    QVERIFY2(verdict.owner == Owner::Host, verdict.why.constData());
#else
    QCOMPARE(int(verdict.owner), int(Owner::Unknown));
    QSKIP("this system cannot tell who owns a connection's peer: every peer is refused");
#endif
}

void tst_PeerUser::connectionNobodyHas()
{
    LoopbackPair pair;
    QVERIFY(pair.connect());
    // The listener's own port as the peer's: no connection runs from it to ours.
    pair.ends.peerPort = pair.server.serverPort();
    kyPeerUser::Lookup lookup;
    const kyPeerUser::Verdict verdict = lookup.ownerOfPeer(pair.ends);
    QCOMPARE(int(verdict.owner), int(Owner::Unknown));
    QVERIFY2(verdict.why.startsWith("its user cannot be told: "), verdict.why.constData());
}

// What each accepted connection from 127.0.0.1 costs: one lookup (-iterations N for a figure).
void tst_PeerUser::lookupCost()
{
    LoopbackPair pair;
    QVERIFY(pair.connect());
    kyPeerUser::Lookup lookup;
    kyPeerUser::Verdict verdict;
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    // Once the system knows the connection's process (Wine: a while after its first bytes).
    if (!QTest::qWaitFor([&] { return knowsPeer(lookup, pair.ends, verdict); }, 10000)) {
        skipWhereNoProcessIsNamed(verdict);
    }
#endif
    QBENCHMARK {
        verdict = lookup.ownerOfPeer(pair.ends);
    }
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    QVERIFY2(verdict.owner == Owner::Host, verdict.why.constData());
#endif
}

QTEST_GUILESS_MAIN(tst_PeerUser)
#include "tst_peeruser.moc"
