// SPDX-License-Identifier: MIT
#include "httpclient.h"
#include "httpserverfactory.h"
#include "kyutils.h"
#include "logcapture.h"
#include "refusedconnect.h"
#include "serverwithhost.h"
#include "testhost.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

// A page talking to the command server over real loopback sockets, with a test host behind it.
class tst_protocol : public QObject, protected ServerWithHost
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void libraryAnswers_data();
    void libraryAnswers();
    void callbackForms_data();
    void callbackForms();
    void refusals_data();
    void refusals();
    void commandSources_data();
    void commandSources();
    void anyPathIsAccepted_data();
    void anyPathIsAccepted();

    void hostGetsTheCommandAsSent();
    void commandPipelinedBehindAnAnswerReachesTheHost();
    void busyGate();
    void hostAnsweringInsideTheSignal();
    void pageGoneBeforeTheHostAnswers();
    void answersOutsideTheRegistryAreDropped();
    void secondAnswerForOneResponseWritesNothing();
    void hostAnswerTextReachesThePageUnchanged_data();
    void hostAnswerTextReachesThePageUnchanged();
    void forceClosePub();
    void hostCommandWhileAWatchIsPending();

    void watchPathsAreNormalised_data();
    void watchPathsAreNormalised();
    void watchWithoutDataQueuesTheRoot();
    void emptyQueueLeavesTheRecord();

private:
    QByteArray answerTo(const QByteArray &request, const QByteArray &callback = QByteArray());
    // Sends a host command from page and waits until the host, which holds its answers, has it.
    bool sendHeld(RawClient &page, const QByteArray &command);
    void stopWorker();
};

void tst_protocol::init()
{
    createServer();
    QVERIFY(startServer());
}

void tst_protocol::cleanup()
{
    closeServer();
}

QByteArray tst_protocol::answerTo(const QByteArray &request, const QByteArray &callback)
{
    const HttpAnswer answer = parseAnswer(exchange(port, request));
    if (!answer.valid)
        return QByteArray("<no answer>");
    return decodeBody(answer.body, callback);
}

bool tst_protocol::sendHeld(RawClient &page, const QByteArray &command)
{
    host->hold = true;
    const int before = host->received.size();
    if (!page.connectTo(port))
        return false;
    page.send(pageGet(command));
    return QTest::qWaitFor([&] { return host->received.size() == before + 1; }, 10000);
}

void tst_protocol::stopWorker()
{
    HttpServerFactory::worker(*server).stopMonitor();
    QTRY_VERIFY(!HttpServerFactory::worker(*server).isRunning());
}

void tst_protocol::libraryAnswers_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("loggedInvalid");

    QTest::addRow("is_installed with a numeric task id")
        << QByteArray(R"({"function":"is_installed","task_id":7})")
        << QByteArray(R"({"client_version":"0.9.8","code":0,"error":"connect is ok.","task_id":7})") << false;
    QTest::addRow("IS_INSTALLED in capitals with a text task id")
        << QByteArray(R"({"function":"IS_INSTALLED","task_id":"x"})")
        << QByteArray(R"({"client_version":"0.9.8","code":0,"error":"connect is ok.","task_id":"x"})") << false;
    QTest::addRow("is_installed without a task id answers null")
        << QByteArray(R"({"function":"is_installed"})")
        << QByteArray(R"({"client_version":"0.9.8","code":0,"error":"connect is ok.","task_id":null})") << false;
    QTest::addRow("a fractional task id is echoed as sent")
        << QByteArray(R"({"function":"is_installed","task_id":1.5})")
        << QByteArray(R"({"client_version":"0.9.8","code":0,"error":"connect is ok.","task_id":1.5})") << false;
    QTest::addRow("a task id beyond 2^53 is echoed digit for digit")
        << QByteArray(R"({"function":"is_installed","task_id":12345678901234567})")
        << QByteArray(R"({"client_version":"0.9.8","code":0,"error":"connect is ok.","task_id":12345678901234567})") << false;
    QTest::addRow("the smallest 64-bit task id is echoed digit for digit")
        << QByteArray(R"({"function":"state_service","task_id":-9223372036854775808})")
        << QByteArray(R"({"code":0,"data":"busy","task_id":-9223372036854775808})") << false;
    QTest::addRow("a large integer inside an object task id is echoed digit for digit")
        << QByteArray(R"({"function":"state_service","task_id":{"n":[9007199254740993,0.5]}})")
        << QByteArray(R"({"code":0,"data":"busy","task_id":{"n":[9007199254740993,0.5]}})") << false;
    QTest::addRow("an object task id is echoed whole")
        << QByteArray(R"({"function":"is_installed","task_id":{"b":1,"a":[2]}})")
        << QByteArray(R"({"client_version":"0.9.8","code":0,"error":"connect is ok.","task_id":{"a":[2],"b":1}})") << false;
    QTest::addRow("state_service")
        << QByteArray(R"({"function":"state_service","task_id":2})")
        << QByteArray(R"({"code":0,"data":"busy","task_id":2})") << false;
    QTest::addRow("force_reset_pub is refused and logged")
        << QByteArray(R"({"function":"Force_Reset_Pub","task_id":3})")
        << QByteArray(R"({"code":-2,"error":"error, invalid commond.","task_id":3})") << true;
    QTest::addRow("a JSON array")
        << QByteArray(R"([{"function":"is_installed"}])")
        << QByteArray(R"({"code":-2,"error":"error, invalid commond."})") << true;
    QTest::addRow("a JSON string") << QByteArray(R"("is_installed")")
                                  << QByteArray(R"({"code":-2,"error":"error, invalid commond."})") << true;
    QTest::addRow("an empty object") << QByteArray("{}")
                                    << QByteArray(R"({"code":-2,"error":"error, invalid commond."})") << true;
    QTest::addRow("no JSON at all") << QByteArray("function=is_installed")
                                   << QByteArray(R"({"code":-2,"error":"error, invalid commond."})") << true;
    QTest::addRow("truncated JSON") << QByteArray(R"({"function":"is_inst)")
                                   << QByteArray(R"({"code":-2,"error":"error, invalid commond."})") << true;
}

void tst_protocol::libraryAnswers()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QFETCH(bool, loggedInvalid);
    LogCapture log;
    QCOMPARE(answerTo(pageGet(command)), answer);
    QCOMPARE(log.contains("error, invalid commond", 300), loggedInvalid);
    QVERIFY(host->received.isEmpty());
}

void tst_protocol::callbackForms_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("expectedPrefix");

    const QByteArray params = QUrl::toPercentEncoding(QString::fromLatin1(QByteArray(R"({"function":"state_service","task_id":1})").toBase64()));
    QTest::addRow("without callback the body is the bare base64") << ("params=" + params) << QByteArray();
    QTest::addRow("with callback cb") << ("params=" + params + "&callback=cb") << QByteArray("cb");
    QTest::addRow("the first of two callbacks is used") << ("callback=first&params=" + params + "&callback=second") << QByteArray("first");
    QTest::addRow("unusual characters are written unchanged") << ("params=" + params + "&callback=a.b%24c%5B0%5D") << QByteArray("a.b$c[0]");
    QTest::addRow("a callback in UTF-8 leaves as UTF-8") << ("params=" + params + "&callback=%C3%A9") << QByteArray("\xc3\xa9");
}

void tst_protocol::callbackForms()
{
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, expectedPrefix);
    const HttpAnswer answer = parseAnswer(exchange(port, "GET /?" + query + " HTTP/1.1\r\n\r\n"));
    QVERIFY(answer.valid);
    const QByteArray base64 = QByteArray(R"({"code":0,"data":"busy","task_id":1})").toBase64();
    const QByteArray expected = expectedPrefix.isEmpty() ? base64 : expectedPrefix + "('" + base64 + "')";
    QCOMPARE(answer.body, expected);
}

void tst_protocol::refusals_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("bindAddress");
    QTest::addColumn<QByteArray>("text");

    const QByteArray valid = QByteArray(R"({"function":"is_installed"})").toBase64();
    for (const char *method : {"PUT", "DELETE", "HEAD", "OPTIONS", "PATCH"}) {
        QTest::addRow("%s is not supported", method)
            << QByteArray(method) + " /?params=" + valid + "&callback=cb HTTP/1.1\r\n\r\n" << QByteArray()
            << QByteArray("no support HTTP METHOD");
    }
    QTest::addRow("a valid GET from 127.0.0.2 comes from another peer")
        << "GET /?params=" + valid + "&callback=cb HTTP/1.1\r\n\r\n" << QByteArray("127.0.0.2")
        << QByteArray("no support req from law-breaker");
}

void tst_protocol::refusals()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, bindAddress);
    QFETCH(QByteArray, text);
    LogCapture log;
    RawClient client;
    QVERIFY(client.connectTo(port, bindAddress.isEmpty() ? QHostAddress() : QHostAddress(QString::fromLatin1(bindAddress))));
    client.send(request);
    QVERIFY(client.waitForClose());
    const HttpAnswer answer = parseAnswer(client.received());
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(answer.body, "cb('" + text.toBase64() + "')");
    const QByteArray peer = bindAddress.isEmpty() ? QByteArray("127.0.0.1") : bindAddress;
    QVERIFY(log.contains("req RemoteAddress is:" + peer, 600));
    QCOMPARE(log.contains("no support req from:" + peer, 600), !bindAddress.isEmpty());
}

void tst_protocol::commandSources_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray installed = R"({"client_version":"0.9.8","code":0,"error":"connect is ok.","task_id":1})";
    const QByteArray invalid = R"({"code":-2,"error":"error, invalid commond."})";
    const QByteArray empty = R"({"code":-6,"error":"unknown error type, please contact our team."})";
    const QByteArray command = R"({"function":"is_installed","task_id":1})";
    const QByteArray withZero = command + QByteArray("\0trailing", 9);

    QTest::addRow("GET takes params") << pageGet(command) << installed;
    QTest::addRow("POST takes the body") << pagePost(command) << installed;
    QTest::addRow("POST ignores params in the query")
        << QByteArray("POST /?params=" + QByteArray(R"({"function":"state_service"})").toBase64() + " HTTP/1.1\r\nContent-Length: "
                      + QByteArray::number(command.toBase64().size()) + "\r\n\r\n" + command.toBase64())
        << installed;
    QTest::addRow("GET ends the command at its first zero byte") << pageGet(withZero) << installed;
    QTest::addRow("POST keeps zero bytes, which breaks the JSON") << pagePost(withZero) << invalid;
    QTest::addRow("GET without params") << QByteArray("GET /?x=1 HTTP/1.1\r\n\r\n") << empty;
    QTest::addRow("POST with an empty body") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << empty;
    QTest::addRow("params that decode to nothing") << QByteArray("GET /?params=%3D%3D%3D HTTP/1.1\r\n\r\n") << empty;
    QTest::addRow("params that decode to a zero byte first") << pageGet(QByteArray("\0{}", 3)) << empty;

    QByteArray lenient = command.toBase64();
    lenient.replace("=", "");
    lenient.insert(4, "%20%0A!*");
    QTest::addRow("base64 without padding and with stray characters")
        << QByteArray("GET /?params=" + lenient + " HTTP/1.1\r\n\r\n") << installed;
    QTest::addRow("a literal plus in params is base64's plus")
        << QByteArray("GET /?params=" + QByteArray(R"({"function":"is_installed","task_id":1,"x":">>>"})").toBase64() + " HTTP/1.1\r\n\r\n")
        << installed;
}

void tst_protocol::commandSources()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QCOMPARE(answerTo(request), answer);
}

void tst_protocol::anyPathIsAccepted_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addRow("root") << QByteArray("/");
    QTest::addRow("one segment") << QByteArray("/x");
    QTest::addRow("two segments") << QByteArray("/a/b");
}

void tst_protocol::anyPathIsAccepted()
{
    QFETCH(QByteArray, path);
    const QByteArray params = QByteArray(R"({"function":"state_service","task_id":1})").toBase64();
    QCOMPARE(answerTo("GET " + path + "?params=" + params + " HTTP/1.1\r\n\r\n"),
             QByteArray(R"({"code":0,"data":"busy","task_id":1})"));
}

void tst_protocol::hostGetsTheCommandAsSent()
{
    host->reply = R"({"code":0,"task_id":9})";
    const QByteArray command = R"({"function":42,"task_id":9,"data":{"k":"v"}})";
    QCOMPARE(answerTo(pageGet(command)), host->reply);
    QCOMPARE(host->received.size(), 1);
    QCOMPARE(host->received.first().json, command);
    const QVariantMap vars = host->received.first().varsResMap;
    QCOMPARE(vars.keys(), QStringList{QStringLiteral("task_id")});
    QCOMPARE(vars.value(QStringLiteral("task_id")).toInt(), 9);

    // Without a task id the host gets an invalid value under the key.
    answerTo(pageGet(R"({"function":"get_umid"})"));
    QCOMPARE(host->received.size(), 2);
    QVERIFY(host->received.at(1).varsResMap.contains(QStringLiteral("task_id")));
    QVERIFY(!host->received.at(1).varsResMap.value(QStringLiteral("task_id")).isValid());
}

void tst_protocol::commandPipelinedBehindAnAnswerReachesTheHost()
{
    LogCapture log;
    RawClient page;
    QVERIFY(page.connectTo(port));
    // The first answer closes the connection; the second request was already read with it.
    page.send(pageGet(R"({"function":"is_installed","task_id":1})") + pageGet(R"({"function":"log_in","task_id":2})"));
    QVERIFY(page.waitForClose());
    QTRY_COMPARE(host->received.size(), 1);
    QCOMPARE(host->received.first().json, QByteArray(R"({"function":"log_in","task_id":2})"));
    QVERIFY(!log.contains("no support req from:", 600));
    QCOMPARE(log.messages().count("req RemoteAddress is:127.0.0.1"), 2);
}

void tst_protocol::busyGate()
{
    kyUtils &utils = kyUtils::getInstance();
    utils.accountName = QStringLiteral("é user");
    utils.curRootPath = QStringLiteral("/root/path");
    utils.setRecentLocalServTask(QStringLiteral("log_in"));
    LogCapture log;

    RawClient first;
    QVERIFY(sendHeld(first, R"({"function":"log_in","task_id":1})"));
    QVERIFY(log.contains("emit MainTaskRequseSignal", 600));

    QCOMPARE(answerTo(pageGet(R"({"function":"get_cur_user","task_id":2})")),
             QByteArray(R"({"account_name":"é user","code":-1,"cur_root_path":"/root/path",)"
                        R"("error":"busy, please wait for a moment.","recently_task":"log_in","task_id":2})"));
    QCOMPARE(answerTo(pageGet(R"({"function":"state_service","task_id":3})")),
             QByteArray(R"({"code":0,"data":"busy","task_id":3})"));
    QCOMPARE(host->received.size(), 1);

    host->answer(R"({"code":0,"task_id":1})", host->received.first().resp);
    QVERIFY(first.waitForClose());
    QCOMPARE(decodeBody(parseAnswer(first.received()).body), QByteArray(R"({"code":0,"task_id":1})"));
    QVERIFY(log.contains("onMainTaskResponseSlot", 600));

    host->hold = false;
    QCOMPARE(answerTo(pageGet(R"({"function":"get_cur_user","task_id":4})")), host->reply);
    QCOMPARE(host->received.size(), 2);
    utils.accountName.clear();
    utils.curRootPath.clear();
}

void tst_protocol::hostAnsweringInsideTheSignal()
{
    LogCapture log;
    QCOMPARE(answerTo(pageGet(R"({"function":"get_cur_user","task_id":1})")), host->reply);
    QCOMPARE(HttpServerFactory::busy(*server), 0);
    // The answer was written during the emission, before the emission was logged.
    const QList<QByteArray> messages = log.messages();
    QVERIFY(messages.indexOf("onMainTaskResponseSlot") < messages.indexOf("emit MainTaskRequseSignal"));
}

void tst_protocol::pageGoneBeforeTheHostAnswers()
{
    {
        RawClient page;
        QVERIFY(sendHeld(page, R"({"function":"log_in","task_id":1})"));
    }
    // The page gave up; its connection and response go with the next event-loop turns.
    QTRY_COMPARE(HttpServerFactory::pendingAnswers(*server), 0);
    host->answer(R"({"code":0})", host->received.first().resp);
    QCOMPARE(HttpServerFactory::busy(*server), 0);

    host->hold = false;
    QCOMPARE(answerTo(pageGet(R"({"function":"log_in","task_id":2})")), host->reply);
}

void tst_protocol::answersOutsideTheRegistryAreDropped()
{
    // A pointer the library never handed out, or one long gone: nothing is touched, the gate is released.
    RawClient page;
    QVERIFY(sendHeld(page, R"({"function":"log_in","task_id":1})"));
    host->answer("{}", reinterpret_cast<QHttpResponse *>(quintptr(0x10)));
    QCOMPARE(HttpServerFactory::busy(*server), 0);
    QVERIFY(page.staysQuiet(100));
    host->answer(R"({"code":0})", host->received.first().resp);
    QVERIFY(page.waitForClose());
}

void tst_protocol::secondAnswerForOneResponseWritesNothing()
{
    RawClient page;
    QVERIFY(sendHeld(page, R"({"function":"log_in","task_id":1})"));
    QHttpResponse *resp = host->received.first().resp;
    host->answer(R"({"n":1})", resp);
    host->answer(R"({"n":2})", resp);
    QVERIFY(page.waitForClose());
    QCOMPARE(decodeBody(parseAnswer(page.received()).body), QByteArray(R"({"n":1})"));
    QTest::qWait(20);
    host->answer(R"({"n":3})", resp);
}

void tst_protocol::hostAnswerTextReachesThePageUnchanged_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("callback");
    QTest::addColumn<QByteArray>("body");

    const QByteArray accent = "{\"account_name\":\"\xc3\xa9\"}";
    QTest::addRow("an e with acute accent stays two bytes") << accent << QByteArray() << accent.toBase64();
    QTest::addRow("an empty answer becomes code -6")
        << QByteArray() << QByteArray("cb")
        << "cb('" + QByteArray(R"({"code":-6,"error":"unknown error type, please contact our team."})").toBase64() + "')";
    QTest::addRow("an answer beginning with a zero byte is empty")
        << QByteArray("\0{}", 3) << QByteArray("cb") << QByteArray("cb('')");
    QTest::addRow("an answer is cut at its first zero byte")
        << QByteArray("{}\0junk", 7) << QByteArray() << QByteArray("{}").toBase64();
}

void tst_protocol::hostAnswerTextReachesThePageUnchanged()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, callback);
    QFETCH(QByteArray, body);
    host->reply = reply;
    const HttpAnswer answer = parseAnswer(exchange(port, pageGet(R"({"function":"get_cur_user"})", callback)));
    QCOMPARE(answer.body, body);
    QCOMPARE(HttpServerFactory::busy(*server), 0);
}

void tst_protocol::forceClosePub()
{
    QList<QByteArray> order;
    connect(server.get(), &HttpServer::httpServeAlreadyClosedSignal, this, [&order] { order.append("closed"); });
    connect(server.get(), &HttpServer::DoExitProcessSignal, this,
            [&order](int code) { order.append("exit " + QByteArray::number(code)); });

    RawClient page;
    QVERIFY(page.connectTo(port));
    page.send(pageGet(R"({"function":"Force_CLOSE_pub","task_id":1})", "cb"));
    QTRY_COMPARE(order, (QList<QByteArray>{"closed", "exit 0"}));
    QVERIFY(page.staysQuiet(200));
    QVERIFY(host->received.isEmpty());

    QByteArray late;
    QVERIFY2(connectIsRefused(port, &late), late.constData());
}

void tst_protocol::hostCommandWhileAWatchIsPending()
{
    RawClient watch;
    QVERIFY(watch.connectTo(port));
    watch.send(pageGet(R"({"function":"path_change_monitor","task_id":"5","data":{"target_path":"/nowhere"}})"));
    QTRY_COMPARE(kyUtils::getInstance().pathWatch.getPath(), QStringLiteral("/nowhere/"));
    QCOMPARE(answerTo(pageGet(R"({"function":"get_cur_user","task_id":1})")), host->reply);
    QVERIFY(watch.staysQuiet(50));
}

void tst_protocol::watchPathsAreNormalised_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("queued");
    QTest::addRow("backslashes become slashes and one is appended") << QByteArray("D:\\a\\b") << QByteArray("D:/a/b/");
    QTest::addRow("a path ending with a slash keeps exactly one") << QByteArray("D:/a/b/") << QByteArray("D:/a/b/");
    QTest::addRow("an empty path becomes the root") << QByteArray() << QByteArray("/");
    QTest::addRow("a share keeps its double slash") << QByteArray("\\\\host\\share") << QByteArray("//host/share/");
    QTest::addRow("UTF-8 bytes pass unchanged") << QByteArray("/tmp/\xe4\xb8\xad") << QByteArray("/tmp/\xe4\xb8\xad/");
}

void tst_protocol::watchPathsAreNormalised()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, queued);
    stopWorker();
    QVariantMap resMap{{QStringLiteral("task_id"), 1}};
    HttpServerFactory::newMonitorCome(*server, resMap, path, nullptr);
    monitorReqStru req;
    QVERIFY(server->getNextMoitorReq(req));
    QCOMPARE(req.path, queued);
    QCOMPARE(req.resMap, resMap);
}

void tst_protocol::watchWithoutDataQueuesTheRoot()
{
    stopWorker();
    const QList<QByteArray> commands{
        R"({"function":"path_change_monitor","task_id":1})",
        R"({"function":"path_change_monitor","task_id":2,"data":"D:/x"})",
        R"({"function":"path_change_monitor","task_id":3,"data":{"target_path":7}})",
    };
    for (const QByteArray &command : commands) {
        RawClient page;
        QVERIFY(page.connectTo(port));
        page.send(pageGet(command));
        monitorReqStru req;
        QVERIFY(QTest::qWaitFor([&] { return server->getNextMoitorReq(req); }));
        QCOMPARE(req.resMap.keys(), QStringList{QStringLiteral("task_id")});
        QCOMPARE(req.path, command.contains("7") ? QByteArray("7/") : QByteArray("/"));
        QVERIFY(page.staysQuiet(20));
    }
}

void tst_protocol::emptyQueueLeavesTheRecord()
{
    stopWorker();
    monitorReqStru req;
    req.path = "kept";
    QVERIFY(!server->getNextMoitorReq(req));
    QCOMPARE(req.path, QByteArray("kept"));
}

QTEST_GUILESS_MAIN(tst_protocol)
#include "tst_protocol.moc"
