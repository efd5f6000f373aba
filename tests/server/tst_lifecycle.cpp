// SPDX-License-Identifier: MIT
#include "httpclient.h"
#include "httpserverfactory.h"
#include "kylog.h"
#include "logcapture.h"
#include "refusedconnect.h"
#include "testhost.h"

#include <QtCore/QMetaMethod>
#include <QtNetwork/QTcpServer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>
#include <vector>

namespace {

// The range the server searches starts here and, as noFreePortAsksTheHostToExit checks, is 1000
// ports long, so it ends at 11300. The number after "seqNum:" in the log is the offset from this
// port: seqNum:2 is 10303.
constexpr quint16 firstPort = 10301;

// Holds ports of the range the way another program would.
struct PortHolder
{
    // Owns the listening sockets, so the ports stay taken until the holder goes out of scope. A
    // test must keep its holder alive across the start() it wants to disturb.
    std::vector<std::unique_ptr<QTcpServer>> servers;

    // Both ends are included. It stops at the first port it cannot get and returns false, still
    // holding the ones taken before it, so callers check the result before they rely on the range.
    bool hold(quint16 from, quint16 to)
    {
        // The counter is wider than quint16 so that a range ending at 65535 would still end: a
        // 16-bit counter would wrap to 0 and stay below the limit for good.
        for (quint32 port = from; port <= to; ++port) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress::LocalHost, quint16(port)))
                return false;
            servers.push_back(std::move(server));
        }
        return true;
    }
};

// Tries to listen and lets go again on return, so the answer holds only for the moment of the
// call.
bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

} // namespace

// Each test makes its own server and reads inner state, such as the worker, the listener count and
// the busy gate, through HttpServerFactory. Tests that occupy ports or listen need the range from
// firstPort to themselves, because the log comparisons expect exact offsets.
class tst_lifecycle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void monitorRunsBeforeStart();
    void takenPortsAreSkipped();
    void noFreePortAsksTheHostToExit();
    void startTwiceAddsAListener();
    void closeWithoutListeners();
    void closeRefusesNewClientsButAnswersPending();
    void startReleasesTheBusyGate();
    void metaObjectIsTheHostsInterface();
};

// The monitor belongs to the server's existence and not to its listening: thread and worker run
// after create() alone, while the port still reads 0.
void tst_lifecycle::monitorRunsBeforeStart()
{
    auto server = HttpServerFactory::create(10);
    QVERIFY(HttpServerFactory::workerThread(*server).isRunning());
    // Polled, unlike the thread check above: the worker reports that it runs from its own thread,
    // a little after that thread has started.
    QTRY_VERIFY(HttpServerFactory::worker(*server).isRunning());
    QCOMPARE(server->listeningPort(), quint16(0));
}

// With 10301 and 10302 held, start() has to fail twice and settle on 10303, all in one call and
// without asking the host to exit.
void tst_lifecycle::takenPortsAreSkipped()
{
    PortHolder holder;
    QVERIFY2(holder.hold(firstPort, firstPort + 1), "the first two ports of the range must be free for this test");
    // Checked first, so that a third port in use elsewhere fails here and not as a puzzling
    // difference in the log below.
    QVERIFY(portIsFree(firstPort + 2));

    LogCapture log;
    auto server = HttpServerFactory::create(10);
    QSignalSpy exits(server.get(), &HttpServer::DoExitProcessSignal);
    server->start();

    // The whole list is compared, so an additional line, a missing one or a changed order fails.
    // The texts, odd spelling included, are part of what is pinned.
    QCOMPARE(log.messages(), (QList<QByteArray>{
                                 "enter HttpServer::start()",
                                 "http listen failed port seqNum:0",
                                 "http listen failed port seqNum:1",
                                 "http listen sucess port seqNum:2",
                                 "out HttpServer::start()",
                             }));
    // The comparison above covers the texts alone. These two lines add the priority: 300 for a
    // failed port, 600 for the one that worked.
    QVERIFY(log.contains("http listen failed port seqNum:0", 300));
    QVERIFY(log.contains("http listen sucess port seqNum:2", 600));
    QCOMPARE(server->listeningPort(), quint16(firstPort + 2));
    QCOMPARE(HttpServerFactory::listenerCount(*server), std::size_t(1));
    QCOMPARE(exits.count(), 0);

    // The listener is the endpoint: a page's command is answered on it.
    const HttpAnswer answer = parseAnswer(exchange(firstPort + 2, pageGet(R"({"function":"is_installed","task_id":1})")));
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
}

// With all 1000 ports held, start() logs each failure, emits DoExitProcessSignal with -1 once and
// returns. It leaves the decision to exit to whoever is connected.
void tst_lifecycle::noFreePortAsksTheHostToExit()
{
    PortHolder holder;
    // The end is included: 10301 + 999 is 11300, the last port tried.
    QVERIFY2(holder.hold(firstPort, firstPort + 999), "the whole range 10301-11300 must be free for this test");
    // 11301 is outside the range: free or not, it is never tried.
    const bool beyondIsFree = portIsFree(firstPort + 1000);

    LogCapture log;
    auto server = HttpServerFactory::create(10);
    // Writes the signal into the same log as the server's lines, which makes its place among them
    // visible. A spy alone could count the signal but not order it.
    connect(server.get(), &HttpServer::DoExitProcessSignal, this, [](int code) {
        kyLog::log("TEST", 0, "exit signal %d", code);
    });
    QSignalSpy exits(server.get(), &HttpServer::DoExitProcessSignal);
    server->start();

    QList<QByteArray> expected{"enter HttpServer::start()"};
    // Offsets 0 to 999, one line for each port; with the opening line and the two closing ones the
    // list has 1003 entries. The test's own "exit signal" line is not among them, though lines()
    // shows it further down.
    for (int offset = 0; offset < 1000; ++offset)
        expected.append("http listen failed port seqNum:" + QByteArray::number(offset));
    expected.append("http listen failed: process exit");
    expected.append("out HttpServer::start()");
    QCOMPARE(log.messages(), expected);
    QVERIFY(log.contains("http listen failed: process exit", 300));

    // The exit request comes after the last failure line and before the closing line.
    const auto lines = log.lines();
    // The last line is "out HttpServer::start()", so the one before it must be the signal's.
    QCOMPARE(lines.at(lines.size() - 2).message, QByteArray("exit signal -1"));
    QCOMPARE(exits.count(), 1);
    QCOMPARE(exits.first().first().toInt(), -1);
    QCOMPARE(HttpServerFactory::listenerCount(*server), std::size_t(0));
    QCOMPARE(server->listeningPort(), quint16(0));
    Q_UNUSED(beyondIsFree);

    // The object stays usable: the worker runs, and closing still works.
    QTRY_VERIFY(HttpServerFactory::worker(*server).isRunning());
    QSignalSpy closed(server.get(), &HttpServer::httpServeAlreadyClosedSignal);
    server->HandleCloseHttpServeSlot();
    QCOMPARE(closed.count(), 1);
}

// A second start() does not replace the first listener but adds one on the next free port, and
// listeningPort() goes on naming the first.
void tst_lifecycle::startTwiceAddsAListener()
{
    auto server = HttpServerFactory::create(10);
    server->start();
    const quint16 first = server->listeningPort();
    // Only a lower bound, since another program may hold the first ports of the range; the test
    // needs just the port it got.
    QVERIFY(first >= firstPort);
    server->start();
    QCOMPARE(HttpServerFactory::listenerCount(*server), std::size_t(2));
    // The first is still the one that answers pages; both listen.
    QCOMPARE(server->listeningPort(), first);
    QVERIFY(parseAnswer(exchange(first, pageGet(R"({"function":"is_installed"})"))).valid);

    QSignalSpy closed(server.get(), &HttpServer::httpServeAlreadyClosedSignal);
    // The first call closes both listeners, the second finds none. Each still emits the closed
    // signal, so a host waiting for it is not left hanging when it asks twice.
    server->HandleCloseHttpServeSlot();
    server->HandleCloseHttpServeSlot();
    QCOMPARE(closed.count(), 2);
    QCOMPARE(server->listeningPort(), quint16(0));
}

// Closing a server that was never started logs the same opening and closing lines, emits the
// signal and ends the worker.
void tst_lifecycle::closeWithoutListeners()
{
    LogCapture log;
    auto server = HttpServerFactory::create(10);
    QSignalSpy closed(server.get(), &HttpServer::httpServeAlreadyClosedSignal);
    server->HandleCloseHttpServeSlot();
    QCOMPARE(log.messages(), (QList<QByteArray>{"enter HandleCloseHttpServeSlot", "out HandleCloseHttpServeSlot"}));
    QCOMPARE(closed.count(), 1);
    // The worker was told to stop first of all.
    QTRY_VERIFY(!HttpServerFactory::worker(*server).isRunning());
}

// Closing stops the listener but not the connections already accepted: a command the host is still
// working on gets its answer afterwards.
void tst_lifecycle::closeRefusesNewClientsButAnswersPending()
{
    auto server = HttpServerFactory::create(10);
    TestHost host(*server);
    // Keeps the test host from answering by itself, so the request is still open when the server
    // closes. The test answers later through the resp pointer the host received.
    host.hold = true;
    server->start();
    // Kept in a variable because listeningPort() no longer names this port once the server has
    // closed.
    const quint16 port = server->listeningPort();

    RawClient pending;
    QVERIFY(pending.connectTo(port));
    pending.send(pageGet(R"({"function":"get_cur_user","task_id":5})", "cb"));
    // Waits until the host has the command. Closing earlier would test a connection not yet handed
    // over, not a pending answer.
    QTRY_COMPARE(host.received.size(), 1);

    server->HandleCloseHttpServeSlot();

    QByteArray late;
    // The helper fills late with what it saw, which becomes the failure message if the port still
    // takes clients.
    QVERIFY2(connectIsRefused(port, &late), late.constData());

    host.answer(R"({"code":0,"task_id":5})", host.received.first().resp);
    QVERIFY(pending.waitForClose());
    const HttpAnswer answer = parseAnswer(pending.received());
    QCOMPARE(decodeBody(answer.body, "cb"), QByteArray(R"({"code":0,"task_id":5})"));
}

// The gate counts a command the host has not answered. A new start() sets it back to 0 although
// the first command is still open, so the next one reaches the host and is not turned away as
// busy.
void tst_lifecycle::startReleasesTheBusyGate()
{
    auto server = HttpServerFactory::create(10);
    TestHost host(*server);
    host.hold = true;
    server->start();
    const quint16 port = server->listeningPort();

    RawClient first;
    QVERIFY(first.connectTo(port));
    first.send(pageGet(R"({"function":"log_in","task_id":1})"));
    QTRY_COMPARE(host.received.size(), 1);
    QCOMPARE(HttpServerFactory::busy(*server), 1);

    server->start();
    QCOMPARE(HttpServerFactory::busy(*server), 0);

    RawClient second;
    QVERIFY(second.connectTo(port));
    second.send(pageGet(R"({"function":"log_in","task_id":2})"));
    QTRY_COMPARE(host.received.size(), 2);
    // The task id tells that the host's second entry is the second client's command and not the
    // first delivered again.
    QCOMPARE(host.received.at(1).varsResMap.value(QStringLiteral("task_id")).toInt(), 2);
}

// Pins what a host can connect to by name: signatures, kinds, access and parameter names. Renaming
// a parameter or moving a slot fails here even if everything still compiles.
void tst_lifecycle::metaObjectIsTheHostsInterface()
{
    const QMetaObject &meta = HttpServer::staticMetaObject;
    QCOMPARE(meta.className(), "HttpServer");
    // The count includes what QObject brings; taking off the offset leaves what HttpServer itself
    // declares, here none.
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 0);
    QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), 0);

    struct Expected
    {
        const char *signature;
        QMetaMethod::MethodType type;
        QMetaMethod::Access access;
        QList<QByteArray> parameterNames;
    };
    // The order matters, because entries are matched by index: moc lists signals first, then
    // slots, each in order of declaration. Signatures are in Qt's normalised form, without const
    // and reference.
    const QList<Expected> expected{
        {"MainTaskRequseSignal(QVariantMap,QByteArray,QHttpResponse*)", QMetaMethod::Signal, QMetaMethod::Public,
         {"varsResMap", "byteJsonReq_in", "resp"}},
        {"DoExitProcessSignal(int)", QMetaMethod::Signal, QMetaMethod::Public, {"exit_code"}},
        {"httpServeAlreadyClosedSignal()", QMetaMethod::Signal, QMetaMethod::Public, {}},
        {"start()", QMetaMethod::Slot, QMetaMethod::Public, {}},
        {"HandleCloseHttpServeSlot()", QMetaMethod::Slot, QMetaMethod::Public, {}},
        {"monitorEndSlot(QByteArray,QHttpResponse*)", QMetaMethod::Slot, QMetaMethod::Public, {"path", "resp"}},
        {"HttpRequestSlot(QHttpRequest*,QHttpResponse*)", QMetaMethod::Slot, QMetaMethod::Private, {"req", "resp"}},
        {"MainTaskResponseSlot(QByteArray,QHttpResponse*)", QMetaMethod::Slot, QMetaMethod::Private,
         {"byteJsonResponse", "resp"}},
    };
    // Must come before the loop: with the counts equal, each index below names a method of
    // HttpServer and none is left uncompared.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.methodSignature(), QByteArray(expected.at(i).signature));
        QCOMPARE(method.methodType(), expected.at(i).type);
        QCOMPARE(method.access(), expected.at(i).access);
        QCOMPARE(method.parameterNames(), expected.at(i).parameterNames);
    }
}

QTEST_GUILESS_MAIN(tst_lifecycle)
#include "tst_lifecycle.moc"
