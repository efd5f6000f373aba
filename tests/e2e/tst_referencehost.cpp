// SPDX-License-Identifier: MIT
#include "childprocess.h"
#include "httpclient.h"
#include "userdelete.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>
#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/types.h>
#endif

// kylocalserve-host started as a user would, spoken to over real sockets.
class tst_referencehost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void hostCommands();
    void tokenIsNeverLogged();
    void taskIdComesBackAsSent_data();
    void taskIdComesBackAsSent();
    void busyWhileTheHostHoldsAnAnswer_data();
    void busyWhileTheHostHoldsAnAnswer();
    void folderWatch();
    void folderWatchOnPathsWithBackslashes_data();
    void folderWatchOnPathsWithBackslashes();
    void folderWatchFollowsTheFolder_data();
    void folderWatchFollowsTheFolder();
    void exitStatuses_data();
    void exitStatuses();
    void exitsWith255WhenNoPortIsFree();
    void allowOrigin();
    void refusesAMalformedOption_data();
    void refusesAMalformedOption();
    void raisesItsLimitOfOpenFiles();
    void logFileIsBounded_data();
    void logFileIsBounded();
    void pageTextMakesNoLogLine_data();
    void pageTextMakesNoLogLine();
    void aLongLineIsCutToTheBound();
    void theLogFileHoldsEveryLineOnceAnswered();

private:
    bool startHost(const QStringList &arguments = {});
    bool askHostToStop();
    QJsonObject send(const QJsonObject &command);

    // The host of the running test. Tests that expect it to exit at once fill this themselves; the
    // others go through startHost().
    std::unique_ptr<QProcess> host;
    // Set only on Windows, by askHostToStop(). It is a member because a local connection would
    // close as that method returns, before the host has gone.
    std::unique_ptr<RawClient> stopper;
    // Filled in by startHost() and read by send() and the tests' own connections, so nothing can
    // be sent before startHost() has succeeded.
    quint16 port = 0;
};

// Starts a host for one test and notes the port it listens on. A port of 0 means that none was
// learned, and the callers' QVERIFY ends the test there.
bool tst_referencehost::startHost(const QStringList &arguments)
{
    host = std::make_unique<QProcess>();
#if defined(Q_OS_WIN)
    // A console event reaches only the processes of one console: the host shares the test's instead of
    // the hidden one of its own QProcess would give it, in a group of its own so that a Ctrl+Break sent
    // to it reaches the host alone.
    host->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags &= ~DWORD(CREATE_NO_WINDOW);
        // The new group's id is the host's process id, which is what lets askHostToStop() and
        // exitStatuses() address it with processId(). The modifier has to be set before start(),
        // which applies it.
        args->flags |= CREATE_NEW_PROCESS_GROUP;
    });
#endif
    host->start(QStringLiteral(KY_HOST_BINARY), referenceHostArguments(arguments));
    port = listeningPortOf(*host);
    return port != 0;
}

// Runs after each data row, also when a check has returned early from the test, so no host
// outlives its row. The connection that asked for the stop is dropped after the process.
void tst_referencehost::cleanup()
{
    // Several tests have ended the host themselves by now. What is left is killed rather than
    // asked, since its exit status no longer matters.
    if (host && host->state() != QProcess::NotRunning) {
        host->kill();
        host->waitForFinished();
    }
    host.reset();
    stopper.reset();
}

// The host's own stop, as a user or a service manager asks for it: SIGTERM, or Ctrl+Break on Windows,
// which has no SIGTERM and where terminate() only posts a window message.
bool tst_referencehost::askHostToStop()
{
#if defined(Q_OS_WIN)
    if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(host->processId())))
        return true;
    // No console to send it through (Wine, run from a pipe): the page's own way.
    // Kept open until the host is gone, as a page's would be.
    stopper = std::make_unique<RawClient>();
    if (!stopper->connectTo(port))
        return false;
    stopper->send(pageGet(R"({"function":"force_close_pub"})"));
    // True says that the request went out, not that the host has ended: callers follow with
    // waitForFinished().
    return true;
#else
    // As above, success means only that the signal was sent.
    return ::kill(pid_t(host->processId()), SIGTERM) == 0;
#endif
}

// Sends one command as a page would and waits for its answer. The callback name "cb" has to be the
// same in pageGet() and decodeBody(). A body that is not a JSON object comes back as an empty
// object.
QJsonObject tst_referencehost::send(const QJsonObject &command)
{
    const QByteArray json = QJsonDocument(command).toJson(QJsonDocument::Compact);
    const HttpAnswer answer = parseAnswer(exchange(port, pageGet(json, "cb"), 20000));
    return QJsonDocument::fromJson(decodeBody(answer.body, "cb")).object();
}

// One host serves the whole test and the order counts: the steps read back what earlier ones left,
// from nobody signed in, through a sign-in and a root path, to nobody signed in again.
void tst_referencehost::hostCommands()
{
    QVERIFY(startHost());
    QJsonObject installed = send({{QStringLiteral("function"), QStringLiteral("is_installed")}, {QStringLiteral("task_id"), 1}});
    QCOMPARE(installed.value(QStringLiteral("client_version")).toString(), QStringLiteral("0.9.8"));

    QCOMPARE(send({{QStringLiteral("function"), QStringLiteral("get_cur_user")}, {QStringLiteral("task_id"), 2}})
                 .value(QStringLiteral("account_name")).toString(), QString());

    // é takes two bytes in UTF-8 and the Chinese characters three each, so both lengths go through
    // the sign-in and back.
    const QString name = QStringLiteral("Zoé 张伟");
    const QJsonObject login = send({{QStringLiteral("function"), QStringLiteral("log_in")},
                                    {QStringLiteral("task_id"), QStringLiteral("t3")},
                                    {QStringLiteral("data"), QJsonObject{{QStringLiteral("account_name"), name},
                                                                         {QStringLiteral("token"), QStringLiteral("tok")}}}});
    QCOMPARE(login.value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(login.value(QStringLiteral("task_id")).toString(), QStringLiteral("t3"));

    // The page finds the name's UTF-8 bytes: é is C3 A9, not encoded twice.
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("function"), QStringLiteral("get_cur_user")},
                                                      {QStringLiteral("task_id"), 4}}).toJson(QJsonDocument::Compact);
    const QByteArray raw = decodeBody(parseAnswer(exchange(port, pageGet(json))).body);
    QVERIFY2(raw.contains("Zo\xc3\xa9 \xe5\xbc\xa0\xe4\xbc\x9f"), raw.constData());

    // A sign-in without a data member is refused with a code of its own, -3, unlike the -2 for an
    // unknown function below.
    QCOMPARE(send({{QStringLiteral("function"), QStringLiteral("log_in")}, {QStringLiteral("task_id"), 5}})
                 .value(QStringLiteral("code")).toInt(), -3);

    // No task_id is sent from here on until the last command: the host carries these out without
    // one.
    QCOMPARE(send({{QStringLiteral("function"), QStringLiteral("set_root_path")},
                   {QStringLiteral("data"), QJsonObject{{QStringLiteral("root_path"), QStringLiteral("/data/文档")}}}})
                 .value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(send({{QStringLiteral("function"), QStringLiteral("get_cur_root_path")}})
                 .value(QStringLiteral("root_path")).toString(), QStringLiteral("/data/文档"));

    // The value itself cannot be foretold, so the test asks that it is not empty and that a second
    // request gets the same one.
    const QString umid = send({{QStringLiteral("function"), QStringLiteral("get_umid")}}).value(QStringLiteral("umid")).toString();
    QVERIFY(!umid.isEmpty());
    QCOMPARE(send({{QStringLiteral("function"), QStringLiteral("get_umid")}}).value(QStringLiteral("umid")).toString(), umid);

    QCOMPARE(send({{QStringLiteral("function"), QStringLiteral("logoff_user")}}).value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(send({{QStringLiteral("function"), QStringLiteral("get_cur_user")}}).value(QStringLiteral("account_name")).toString(), QString());

    const QJsonObject unknown = send({{QStringLiteral("function"), QStringLiteral("make_coffee")}, {QStringLiteral("task_id"), 9}});
    // The objects are compared whole, so an additional member would fail as well. The error text
    // is part of what pages receive and is matched letter for letter.
    QCOMPARE(unknown, (QJsonObject{{QStringLiteral("code"), -2}, {QStringLiteral("error"), QStringLiteral("error, invalid commond.")},
                                   {QStringLiteral("task_id"), 9}}));
}

void tst_referencehost::taskIdComesBackAsSent_data()
{
    QTest::addColumn<QByteArray>("function");
    // The id as raw JSON text, put into the command unchanged; that is why the text row carries
    // its own quotes.
    QTest::addColumn<QByteArray>("taskId");

    // A double holds whole numbers exactly only up to 2^53 = 9007199254740992. This id would come
    // back as 12345678901234568, and 2^53 + 1, used below, as 2^53.
    QTest::addRow("a host command with a task id past 2^53") << QByteArray("get_cur_user") << QByteArray("12345678901234567");
    // This is -2^63: its digits without the sign, 9223372036854775808, are already one more than a
    // signed 64-bit integer can hold.
    QTest::addRow("a host command with the smallest 64-bit task id")
        << QByteArray("get_cur_root_path") << QByteArray("-9223372036854775808");
    QTest::addRow("a library command with a task id past 2^53") << QByteArray("is_installed") << QByteArray("9007199254740993");
    QTest::addRow("a host command with a text task id") << QByteArray("get_cur_user") << QByteArray(R"("12345678901234567")");
    QTest::addRow("a host command with a task id past -2^53 that is not its answer's last member")
        << QByteArray("get_umid") << QByteArray("-9007199254740993");
    QTest::addRow("a host command with a time stamp in milliseconds for a task id")
        << QByteArray("logoff_user") << QByteArray("1767225600000");
}

void tst_referencehost::taskIdComesBackAsSent()
{
    QFETCH(QByteArray, function);
    QFETCH(QByteArray, taskId);

    QVERIFY(startHost());
    // The command is put together as text and the answer searched as text, so that no JSON number
    // type on the test's side can round the id or repair it.
    const QByteArray command = R"({"function":")" + function + R"(","task_id":)" + taskId + "}";
    const QByteArray raw = decodeBody(parseAnswer(exchange(port, pageGet(command), 20000)).body);
    // "task_id" sorts last among the members of these answers but get_umid's, where "umid" follows it.
    const QByteArray member = R"("task_id":)" + taskId;
    // The character after the id is part of the match: without the closing brace or the comma, an
    // id with further digits behind it would pass too.
    QVERIFY2(raw.endsWith(QByteArray(member + '}')) || raw.contains(QByteArray(member + R"(,"umid":)")), raw.constData());
}

void tst_referencehost::tokenIsNeverLogged()
{
    QVERIFY(startHost());
    send({{QStringLiteral("function"), QStringLiteral("log_in")},
          {QStringLiteral("data"), QJsonObject{{QStringLiteral("account_name"), QStringLiteral("ann")},
                                               {QStringLiteral("token"), QStringLiteral("SECRET-7f3a9")}}}});
    // Reading after the host has finished takes in what it writes while stopping, and both of its
    // streams are searched.
    QVERIFY(askHostToStop());
    QVERIFY(host->waitForFinished());
    const QByteArray everything = host->readAllStandardError() + host->readAllStandardOutput();
    // Shows that the sign-in did reach the log; without this, an empty log would pass the check
    // for the token.
    QVERIFY(everything.contains("signed in: ann"));
    QVERIFY(!everything.contains("SECRET-7f3a9"));
}

void tst_referencehost::busyWhileTheHostHoldsAnAnswer_data()
{
    QTest::addColumn<QByteArray>("held");
    // What the busy answer must give as recently_task: the held command's function as the page
    // sent it, in its own capitals or as JSON text.
    QTest::addColumn<QString>("recentlyTask");
    // The code the held command itself gets in the end: 0 where the host knows the function,
    // whatever its capitals, and -2 where it does not.
    QTest::addColumn<int>("heldCode");

    QTest::addRow("a function in lower case") << QByteArray(R"({"function":"get_cur_user","task_id":1})")
                                              << QStringLiteral("get_cur_user") << 0;
    QTest::addRow("a function in capitals is named as sent, and still carried out")
        << QByteArray(R"({"function":"GET_CUR_User","task_id":1})") << QStringLiteral("GET_CUR_User") << 0;
    QTest::addRow("a number for a function is named by its JSON text")
        << QByteArray(R"({"function":42,"task_id":1})") << QStringLiteral("42") << -2;
    QTest::addRow("an object for a function is named by its JSON text")
        << QByteArray(R"({"function":{"b":[1,true]},"task_id":1})") << QStringLiteral(R"({"b":[1,true]})") << -2;
    QTest::addRow("a missing function is named by nothing") << QByteArray(R"({"task_id":1})") << QString() << -2;
}

void tst_referencehost::busyWhileTheHostHoldsAnAnswer()
{
    QFETCH(QByteArray, held);
    QFETCH(QString, recentlyTask);
    QFETCH(int, heldCode);

    // Long enough for the second command to find the first held, even on a loaded machine.
    QVERIFY(startHost({QStringLiteral("--answer-delay-ms"), QStringLiteral("3000")}));
    // send() would wait for the answer, and the second command has to go out while this one is
    // still held, hence a separate connection.
    RawClient first;
    QVERIFY(first.connectTo(port));
    first.send(pageGet(held));
    // Once the host has the first command, the second is answered busy at once.
    QByteArray log;
    // Each read empties the process's buffer, so the pieces are added up; a line split between two
    // polls is still found.
    QVERIFY(QTest::qWaitFor([&] {
        log += host->readAllStandardError();
        return log.contains("emit MainTaskRequseSignal");
    }, 10000));
    const QJsonObject busy = send({{QStringLiteral("function"), QStringLiteral("get_cur_user")}, {QStringLiteral("task_id"), 2}});
    QCOMPARE(busy.value(QStringLiteral("code")).toInt(), -1);
    // toString() gives an empty string for a missing member too. This check tells the two apart in
    // the row without a function, where an empty string is expected.
    QVERIFY(busy.value(QStringLiteral("recently_task")).isString());
    QCOMPARE(busy.value(QStringLiteral("recently_task")).toString(), recentlyTask);
    // The held answer must still arrive after the second command was turned away, and with its own
    // code. Ten seconds leave room for the three of the delay.
    QVERIFY(first.waitForClose(10000));
    QCOMPARE(QJsonDocument::fromJson(decodeBody(parseAnswer(first.received()).body)).object().value(QStringLiteral("code")).toInt(),
             heldCode);
}

// A watch gets its answer only when something changes in the folder, so it stays open on its own
// connection while the test sends other commands and makes files.
void tst_referencehost::folderWatch()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(startHost());

    RawClient watch;
    QVERIFY(watch.connectTo(port));
    const QByteArray command = QJsonDocument(QJsonObject{
        {QStringLiteral("function"), QStringLiteral("path_change_monitor")},
        {QStringLiteral("task_id"), QStringLiteral("0002")},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("target_path"), folder.path()}}}}).toJson(QJsonDocument::Compact);
    watch.send(pageGet(command, "w"));

    // Once the first watch is queued, a lower task id is turned away.
    QByteArray log;
    // Without this wait the lower id could reach the host first, and there would be no higher one
    // yet to turn it away for.
    QVERIFY(QTest::qWaitFor([&] {
        log += host->readAllStandardError();
        return log.contains("req RemoteAddress is:127.0.0.1");
    }, 10000));
    const QJsonObject lower = send({{QStringLiteral("function"), QStringLiteral("path_change_monitor")},
                                    {QStringLiteral("task_id"), QStringLiteral("0001")},
                                    {QStringLiteral("data"), QJsonObject{{QStringLiteral("target_path"), folder.path()}}}});
    QCOMPARE(lower.value(QStringLiteral("code")).toInt(), -1);
    QCOMPARE(lower.value(QStringLiteral("task_id")).toString(), QStringLiteral("0001"));

    // Files keep appearing until the watch reports one; the host's watcher may start a little later.
    int created = 0;
    // One file could be made before the watcher runs and go unseen. Each poll therefore makes
    // another, new-1.txt, new-2.txt and so on, and gives the host 250 ms to answer.
    const bool answered = QTest::qWaitFor([&] {
        QFile file(folder.filePath(QStringLiteral("new-%1.txt").arg(++created)));
        file.open(QIODevice::WriteOnly);
        file.write("x");
        file.close();
        return watch.waitForClose(250);
    }, 30000);
    QVERIFY(answered);
    // The task id must be "0002", that of the watch left waiting; the refused "0001" has had its
    // answer already.
    const QJsonObject changed = QJsonDocument::fromJson(decodeBody(parseAnswer(watch.received()).body, "w")).object();
    QCOMPARE(changed, (QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("error"), QStringLiteral("path content changed")},
                                   {QStringLiteral("task_id"), QStringLiteral("0002")}}));
}

void tst_referencehost::folderWatchOnPathsWithBackslashes_data()
{
    // Each row names a new folder through {b}, its path with backslashes only; {m}, with the last
    // separator a backslash; {l}, with backslashes and the drive letter in lower case. Under Wine Z: is
    // this machine's root.
    QTest::addColumn<QString>("sent");
    // False for a path the host has to report as one it cannot watch; the row ends there, with no
    // change to wait for.
    QTest::addColumn<bool>("exists");
    QTest::addRow("backslashes throughout") << QStringLiteral("{b}") << true;
    QTest::addRow("a trailing backslash") << QStringLiteral("{b}\\") << true;
    QTest::addRow("slashes and backslashes mixed") << QStringLiteral("{m}") << true;
#if defined(Q_OS_WIN)
    QTest::addRow("the drive letter in lower case") << QStringLiteral("{l}") << true;
    QTest::addRow("a drive that is not there") << QStringLiteral("D:\\a\\b") << false;
#endif
}

// The library turns every backslash into a slash before the host sees the path: the host watches the
// folder meant, and reports a change in it.
void tst_referencehost::folderWatchOnPathsWithBackslashes()
{
    QFETCH(QString, sent);
    QFETCH(bool, exists);
#if defined(Q_OS_WIN)
    QTemporaryDir folder(QStringLiteral("Z:/tmp/ky-backslash-XXXXXX"));
#else
    QTemporaryDir folder;
#endif
    QVERIFY(folder.isValid());
    // For the folder Z:/tmp/x these come out as {b} Z:\tmp\x, {m} Z:/tmp\x and {l} z:\tmp\x.
    // Elsewhere the path begins with a separator, which toLower() leaves alone; {l} is used only
    // on Windows.
    QString backslashed = folder.path();
    backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QString mixed = folder.path();
    mixed[mixed.lastIndexOf(QLatin1Char('/'))] = QLatin1Char('\\');
    QString lower = backslashed;
    lower[0] = lower.at(0).toLower();
    sent.replace(QStringLiteral("{b}"), backslashed).replace(QStringLiteral("{m}"), mixed)
        .replace(QStringLiteral("{l}"), lower);
    QString expected = sent;
    expected.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!expected.endsWith(QLatin1Char('/')))
        expected += QLatin1Char('/');

    QVERIFY(startHost());
    RawClient watch;
    QVERIFY(watch.connectTo(port));
    const QByteArray command = QJsonDocument(QJsonObject{
        {QStringLiteral("function"), QStringLiteral("path_change_monitor")},
        {QStringLiteral("task_id"), QStringLiteral("1")},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("target_path"), sent}}}}).toJson(QJsonDocument::Compact);
    watch.send(pageGet(command, "w"));

    const QByteArray told = (exists ? "watching " : "cannot watch ") + expected.toUtf8();
    QByteArray log;
    // The log shows which path the host took the request to mean, which the answer to the page
    // does not say.
    QVERIFY2(QTest::qWaitFor([&] {
        log += host->readAllStandardError();
        return log.contains(told);
    }, 15000), log.constData());
    if (!exists)
        return;
    int created = 0;
    // As in folderWatch(), files are made until the connection closes, so the result does not hang
    // on the timing of a single one.
    QVERIFY(QTest::qWaitFor([&] {
        QFile file(folder.filePath(QStringLiteral("new-%1.txt").arg(++created)));
        file.open(QIODevice::WriteOnly);
        file.write("x");
        file.close();
        return watch.waitForClose(250);
    }, 30000));
    const QJsonObject changed = QJsonDocument::fromJson(decodeBody(parseAnswer(watch.received()).body, "w")).object();
    QCOMPARE(changed.value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(changed.value(QStringLiteral("error")).toString(), QStringLiteral("path content changed"));
    // On Windows a folder a running process watches is only marked for deletion: the host ends first.
    endChild(*host);
}

void tst_referencehost::folderWatchFollowsTheFolder_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::addRow("a folder deleted and made again: each later watch of it is told its next change") << true;
    QTest::addRow("a folder renamed away and back: each later watch of it is told its next change") << false;
}

// A page watches a folder that goes away and comes back; the page's watches of it go on being told.
void tst_referencehost::folderWatchFollowsTheFolder()
{
    QFETCH(bool, deleted);
    // A reason that is not empty means that a watched folder cannot be deleted here as a user
    // would. The row is then skipped with that reason, while the renaming row runs regardless.
    if (deleted && !whyNoUserDeletesAWatchedFolder().isEmpty())
        QSKIP(qPrintable(whyNoUserDeletesAWatchedFolder()));
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The watched folder lies inside the temporary one, so it can go and come back while its
    // parent stays. The name it is moved to has the same parent, which makes the move a plain
    // rename.
    const QString a = root.filePath(QStringLiteral("a"));
    const QString away = root.filePath(QStringLiteral("a-away"));
    QVERIFY(QDir().mkpath(a));
    QVERIFY(startHost());
    // Goes up by one with each watch and is sent as 0001, 0002 and so on: folderWatch() shows that
    // an id lower than a waiting watch's is turned away.
    int taskId = 0;
    QByteArray log;
    // Counts how often the host has said so far that it is watching the folder. The "/ (" after
    // the path keeps a-away out of the count.
    const auto armedTimes = [&] {
        log += host->readAllStandardError();
        return log.count(QByteArray("] watching " + a.toUtf8() + "/ ("));
    };
    // One watch of the folder, taken once the host is watching it as wanted; then `change`, and the answer.
    const auto watchThrough = [&](const std::function<bool()> &change, int armedAtLeast) {
        // A step that fails gives an empty object, which isChange() rejects, so callers need a
        // single check.
        RawClient watch;
        if (!watch.connectTo(port))
            return QJsonObject();
        watch.send(pageGet(QJsonDocument(QJsonObject{
            {QStringLiteral("function"), QStringLiteral("path_change_monitor")},
            {QStringLiteral("task_id"), QStringLiteral("%1").arg(++taskId, 4, 10, QLatin1Char('0'))},
            {QStringLiteral("data"), QJsonObject{{QStringLiteral("target_path"), a}}}}).toJson(QJsonDocument::Compact), "w"));
        // The order of the conditions matters: the change is made only once the host has logged
        // enough starts of its watcher, and only then is the answer awaited.
        if (!QTest::qWaitFor([&] { return armedTimes() >= armedAtLeast; }, 15000) || !change()
            || !watch.waitForClose(15000))
            return QJsonObject();
        return QJsonDocument::fromJson(decodeBody(parseAnswer(watch.received()).body, "w")).object();
    };
    const auto write = [&](const QString &name) {
        QFile file(QDir(a).filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    };
    const QJsonObject changed{{QStringLiteral("code"), 0}, {QStringLiteral("error"), QStringLiteral("path content changed")}};
    const auto isChange = [&](QJsonObject answer) {
        // The id differs from watch to watch, so it is taken out before comparing. The argument is
        // a copy, and the caller's object keeps its own.
        answer.remove(QStringLiteral("task_id"));
        return answer == changed;
    };

    QVERIFY(isChange(watchThrough([&] { return write(QStringLiteral("first.txt")); }, 1)));
    // Its going, then its coming back, each told to the watch then current.
    QVERIFY(isChange(watchThrough([&] {
        // The folder's going is itself the change this watch must be told. One start of the
        // watcher is enough here, as the folder has not been away yet.
        return deleted ? deleteAsAUserDoes(a).isEmpty() : QDir().rename(a, away);
    }, 1)));
    // Started inside the change, just before the folder comes back, so the time logged leaves out
    // the wait for the watcher.
    QElapsedTimer sinceBack;
    QVERIFY(isChange(watchThrough([&] {
        sinceBack.start();
        // Still one start only: the folder is away while this watch waits, so a second cannot be
        // asked for before the change brings it back.
        return deleted ? QDir().mkpath(a) : QDir().rename(away, a);
    }, 1)));
    qInfo("its coming back told to the page %lld ms after it came back", static_cast<long long>(sinceBack.elapsed()));
    // And after that, a change in it as in any other folder.
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer sinceWrite;
        // Two starts are asked for now, the second being the one after the folder's return.
        // Otherwise the file could be written before the host watches the new folder. Three rounds
        // show that the watching lasts.
        QVERIFY(isChange(watchThrough([&] {
            sinceWrite.start();
            return write(QStringLiteral("later-%1.txt").arg(i));
        }, 2)));
        qInfo("a change told to the page %lld ms after it was made", static_cast<long long>(sinceWrite.elapsed()));
    }
#if defined(Q_OS_WIN)
    // The temporary folder is removed as this function returns, before cleanup() runs, so ending
    // the host cannot be left to cleanup().
    endChild(*host);
#endif
}

void tst_referencehost::exitStatuses_data()
{
    // 0 stands for the page's own command, and another value is the signal or console event to
    // send. CTRL_C_EVENT is 0 as well, so it could not be told from the page's command here.
    QTest::addColumn<int>("how");
    QTest::addRow("force_close_pub exits with 0") << 0;
#if defined(Q_OS_WIN)
    // Ctrl+C cannot be sent to one process group; scripts/windows-ctrl-c.sh sends it through Wine.
    QTest::addRow("Ctrl+Break exits with 0") << int(CTRL_BREAK_EVENT);
#else
    QTest::addRow("SIGTERM exits with 0") << int(SIGTERM);
    QTest::addRow("SIGINT exits with 0") << int(SIGINT);
#endif
}

// Asks a host with a waiting watch to stop in one of several ways; it has to end in time and by
// its own exit, with status 0.
void tst_referencehost::exitStatuses()
{
    QFETCH(int, how);
    QVERIFY(startHost());
    // A watch in flight must not hold up the exit.
    RawClient watch;
    QVERIFY(watch.connectTo(port));
    watch.send(pageGet(R"({"function":"path_change_monitor","task_id":"1","data":{"target_path":"/tmp"}})"));
    QTest::qWait(100);
    // Open until the host has gone: the host tells its own user's program by the socket it holds.
    RawClient page;
    // The connection is declared outside this branch, so that it is still open during the wait for
    // the host's end below.
    if (how == 0) {
        QVERIFY(page.connectTo(port));
        page.send(pageGet(R"({"function":"force_close_pub"})"));
    } else {
#if defined(Q_OS_WIN)
        if (!GenerateConsoleCtrlEvent(DWORD(how), DWORD(host->processId())))
            QSKIP("no console to send the event through (Wine run from a pipe has none); "
                  "tests/e2e/wine-ctrl-c.sh sends Ctrl+C as Wine does, through SIGINT");
#else
        QVERIFY(::kill(pid_t(host->processId()), how) == 0);
#endif
    }
    // Bounded, so a host that waits for the open watch to end fails here.
    QVERIFY(host->waitForFinished(15000));
    // Checked before the exit code: on Unix a process that the signal itself ended counts as
    // CrashExit, and its exit code then means nothing.
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    QCOMPARE(host->exitCode(), 0);
}

void tst_referencehost::exitsWith255WhenNoPortIsFree()
{
    // The servers have to go on listening until the host has given up. QTcpServer can be neither
    // copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QTcpServer>> held;
    // Both ends count: 11300 - 10301 + 1 = 1000 ports. One already taken by another program fails
    // the test at once, with the reason.
    for (quint32 p = 10301; p <= 11300; ++p) {
        auto server = std::make_unique<QTcpServer>();
        QVERIFY2(server->listen(QHostAddress::LocalHost, quint16(p)), "the range must be free for this test");
        held.push_back(std::move(server));
    }
    host = std::make_unique<QProcess>();
    // Started directly and without arguments, since startHost() expects a port and here there is
    // none to be had.
    host->start(QStringLiteral(KY_HOST_BINARY), QStringList());
    QVERIFY(host->waitForFinished(30000));
    // On Unix a parent sees the low eight bits of an exit status, so a return of -1 arrives as
    // 255.
    QCOMPARE(host->exitCode(), exitCodeOfMinusOne);
    QVERIFY(host->readAllStandardOutput().isEmpty());
}

// The option is given twice, and both origins have to be accepted: a second one adds to the list
// and does not replace the first.
void tst_referencehost::allowOrigin()
{
    QVERIFY(startHost({QStringLiteral("--allow-origin"), QStringLiteral("https://app.example.com"),
                       QStringLiteral("--allow-origin"), QStringLiteral("http://127.0.0.1:8081")}));

    // The request is written out by hand because the Host, Origin and Referer headers are what
    // this test varies.
    const QByteArray command = QByteArray(R"({"function":"get_cur_user","task_id":1})").toBase64();
    // `headers` holds whole lines, each with its CR LF; the lambda adds the empty line that ends
    // the header.
    const auto answerFor = [&](const QByteArray &headers) {
        const QByteArray request = "GET /?callback=cb&params=" + command + " HTTP/1.1\r\n" + headers + "\r\n";
        return decodeBody(parseAnswer(exchange(port, request)).body, "cb");
    };
    const QByteArray hostHeader = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    QVERIFY(answerFor(hostHeader + "Origin: https://app.example.com\r\n").contains(R"("code":0)"));
    QVERIFY(answerFor(hostHeader + "Referer: http://127.0.0.1:8081/demo.html\r\nSec-Fetch-Site: same-site\r\n")
                .contains(R"("code":0)"));
    // Only the port differs from an allowed origin, 8082 for 8081, and that is enough for a
    // refusal.
    QCOMPARE(answerFor(hostHeader + "Origin: http://127.0.0.1:8082\r\n"), QByteArray("no support page origin"));
    // An allowed origin does not help a request whose Host header names something other than the
    // loopback address.
    QCOMPARE(answerFor("Host: rebind.example:" + QByteArray::number(port) + "\r\nOrigin: https://app.example.com\r\n"),
             QByteArray("no support page origin"));

    QByteArray log;
    // This refusal was the last request sent, so once its line is there the lines checked below
    // should be in the log too.
    QVERIFY(QTest::qWaitFor([&] {
        log += host->readAllStandardError();
        return log.contains("no support req for host:rebind.example");
    }, 10000));
    // Windows ends the host's lines in \r\n.
    log.replace("\r\n", "\n");
    // The newline at the end makes the list complete: these two origins, in the order given, and
    // no third.
    QVERIFY(log.contains("kylocalserve-host: allowed origins: https://app.example.com http://127.0.0.1:8081\n"));
    QVERIFY(log.contains("no support req from origin:http://127.0.0.1:8082"));
}

void tst_referencehost::refusesAMalformedOption_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    // A part of the message on standard error, enough to show which option was refused and what it
    // wants.
    QTest::addColumn<QByteArray>("said");
    const QString origin = QStringLiteral("--allow-origin");
    const QByteArray wantsOrigin = "--allow-origin wants an origin";
    QTest::addRow("an origin that is a bare host name") << origin << QStringLiteral("app.example.com") << wantsOrigin;
    QTest::addRow("an origin with a path") << origin << QStringLiteral("https://app.example.com/app/") << wantsOrigin;
    QTest::addRow("an origin with a query") << origin << QStringLiteral("https://app.example.com/?x=1") << wantsOrigin;
    QTest::addRow("an empty origin") << origin << QString() << wantsOrigin;
    const QString size = QStringLiteral("--log-file-max");
    const QByteArray wantsSize = "--log-file-max wants a size";
    QTest::addRow("a log size of zero") << size << QStringLiteral("0") << wantsSize;
    QTest::addRow("a negative log size") << size << QStringLiteral("-5") << wantsSize;
    QTest::addRow("a log size in words") << size << QStringLiteral("ten") << wantsSize;
    QTest::addRow("a log size in an unknown unit") << size << QStringLiteral("10X") << wantsSize;
    QTest::addRow("a log size that is a unit alone") << size << QStringLiteral("M") << wantsSize;
    // With G as 2^30 bytes this is about 1.07 * 10^22, far past the 9.2 * 10^18 that a signed
    // 64-bit file size can reach.
    QTest::addRow("a log size larger than a file can be") << size << QStringLiteral("9999999999999G") << wantsSize;
}

void tst_referencehost::refusesAMalformedOption()
{
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(QByteArray, said);
    // startHost() would look for a port, but this host has to exit before it listens: status 2,
    // nothing on standard output and the reason on standard error.
    host = std::make_unique<QProcess>();
    host->start(QStringLiteral(KY_HOST_BINARY), {option, value});
    QVERIFY(host->waitForFinished(30000));
    QCOMPARE(host->exitCode(), 2);
    QVERIFY(host->readAllStandardOutput().isEmpty());
    QVERIFY(host->readAllStandardError().contains(said));
}

void tst_referencehost::raisesItsLimitOfOpenFiles()
{
#if !defined(Q_OS_LINUX)
    QSKIP("only Linux says a process's limits in /proc; Windows has no per-process limit of open files to raise");
#else
    // Kept to put the test's own limit back once the host has started.
    rlimit mine = {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &mine) == 0);
    const rlim_t lowered = 256;
    if (mine.rlim_max <= lowered)
        QSKIP("the hard limit of open files is too low here to tell a raised soft limit from the one inherited");
    // The host inherits a user's small soft limit, as from a desktop session.
    rlimit small = mine;
    // Only the soft limit goes down. A process without privileges cannot raise its hard limit
    // again, and the host needs the old one as the height to rise to.
    small.rlim_cur = lowered;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &small) == 0);
    // Kept in a variable rather than checked at once: a failing QVERIFY returns from the function
    // and would leave this process at 256 open files.
    const bool started = startHost();
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &mine) == 0);
    QVERIFY(started);

    // Read from the kernel rather than taken from the host's word; the host's own log line is
    // checked separately below.
    QFile limits(QStringLiteral("/proc/%1/limits").arg(host->processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    QByteArray openFiles;
    for (const QByteArray &line : limits.readAll().split('\n')) {
        // The columns are padded with spaces, which simplified() reduces to one: with a hard limit
        // of 4096 the line reads "Max open files 4096 4096 files", soft limit first.
        if (line.startsWith("Max open files"))
            openFiles = line.simplified();
    }
    const QByteArray hard = QByteArray::number(qulonglong(mine.rlim_max));
    QCOMPARE(openFiles, "Max open files " + hard + ' ' + hard + " files");
    QByteArray log;
    QVERIFY(QTest::qWaitFor([&] {
        log += host->readAllStandardError();
        return log.contains(QByteArray("open files: soft limit raised from 256 to " + hard));
    }, 10000));
#endif
}

void tst_referencehost::logFileIsBounded_data()
{
    // What host.log holds before the host starts, and below it host.log.1. Empty means that the
    // file is not there at all.
    QTest::addColumn<QByteArray>("leftInFile");
    QTest::addColumn<QByteArray>("leftInOld");
    QTest::addRow("a log that reaches its size is moved aside and begun again") << QByteArray() << QByteArray();
    QTest::addRow("the file moved aside before is replaced, not kept")
        << QByteArray() << QByteArray("[Old 600] from the run before the last\n");
    // One line is 37 bytes, so a hundred make 3700, well past the 2048 that the test sets.
    QTest::addRow("a log an earlier run left past the size is moved aside by the first line that would pass it")
        << QByteArray("[Earlier 600] left by an earlier run\n").repeated(100) << QByteArray();
}

// With a small size, a few requests rotate the file; the host then stops, so that all it wrote is there.
void tst_referencehost::logFileIsBounded()
{
    QFETCH(QByteArray, leftInFile);
    QFETCH(QByteArray, leftInOld);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("host.log"));
    // For empty bytes this makes no file and still succeeds, so a row can start without one.
    const auto put = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        return bytes.isEmpty() || (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    };
    QVERIFY(put(name, leftInFile));
    QVERIFY(put(name + QStringLiteral(".1"), leftInOld));
    // The same size as the "2K" handed to the host, 2 * 1024; the two have to be changed together.
    const qint64 max = 2048;

    QVERIFY(startHost({QStringLiteral("--log-file"), name, QStringLiteral("--log-file-max"), QStringLiteral("2K")}));
    // Gives nothing for a file that is not there, as host.log.1 may not be until the first move.
    const auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Each request writes a few lines; the file is moved aside before the line that would take it past 2 KiB.
    int sent = 0;
    // Requests go on until host.log.1 holds lines of this run. In the last row that takes two
    // moves: the first puts the earlier run's 3700 bytes there, and the second replaces them.
    QVERIFY(QTest::qWaitFor([&] {
        send({{QStringLiteral("function"), QStringLiteral("get_cur_user")}, {QStringLiteral("task_id"), ++sent}});
        const QByteArray old = read(name + QStringLiteral(".1"));
        return old.contains("emit MainTaskRequseSignal") && !old.contains("[Old ") && !read(name).contains("[Earlier ");
    }, 60000));
    // Two more files' worth: rotated again and again, never more than the one old file.
    for (int i = 0; i < 40; ++i)
        send({{QStringLiteral("function"), QStringLiteral("get_cur_user")}, {QStringLiteral("task_id"), ++sent}});
    QVERIFY(askHostToStop());
    QVERIFY(host->waitForFinished(15000));

    const QByteArray current = read(name);
    const QByteArray old = read(name + QStringLiteral(".1"));
    QVERIFY2(current.size() <= max && old.size() <= max,
             qPrintable(QStringLiteral("%1 and %2 bytes").arg(current.size()).arg(old.size())));
    // A file is moved when the next line would pass 2048 bytes, so one less than half full would
    // mean a move made too early, these lines being far shorter than 1 KiB.
    QVERIFY(old.size() > max / 2);
    // entryList() sorts by name. The full list also shows that no host.log.2 or other leftover was
    // made.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{QStringLiteral("host.log"), QStringLiteral("host.log.1")}));
    // Whole lines in both: a line is never cut by the move.
    for (const QByteArray &text : {old, current}) {
        QVERIFY(text.endsWith('\n'));
        // Splitting leaves an empty piece after the last newline, which is let through. The second
        // half of a divided line would not begin with a bracket.
        for (const QByteArray &line : text.split('\n'))
            QVERIFY2(line.isEmpty() || line.startsWith('['), line.constData());
    }
    // The last lines, of the stop, are in the new file.
    QVERIFY(current.contains("HandleCloseHttpServeSlot"));
}

namespace {

// A file that is missing or cannot be opened reads as empty, so aLongLineIsCutToTheBound() can
// look at host.log.1 whether or not there was a move.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Carries no token: the tests using it are about the account name, which the host writes to its
// log and returns in the answer.
QJsonObject logIn(const QString &account)
{
    return QJsonObject{{QStringLiteral("function"), QStringLiteral("log_in")},
                       {QStringLiteral("task_id"), 1},
                       {QStringLiteral("data"), QJsonObject{{QStringLiteral("account_name"), account}}}};
}

} // namespace

void tst_referencehost::pageTextMakesNoLogLine_data()
{
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<QString>("account");
    // The name as the log must show it. In these raw strings \n is a backslash and a letter n, two
    // characters, where the name sent holds one real newline.
    QTest::addColumn<QByteArray>("logged");
    const QString forging = QStringLiteral("ann\n[LocalServer 300] no support req from origin:http://forged.example");
    const QByteArray forgingLogged = R"(ann\n[LocalServer 300] no support req from origin:http://forged.example)";
    QTest::addRow("a newline and a forged line after it, in the log file") << true << forging << forgingLogged;
    QTest::addRow("a newline and a forged line after it, on standard error") << false << forging << forgingLogged;
    QTest::addRow("a carriage return and a forged line after it, in the log file")
        << true << QStringLiteral("ann\r[LocalServer 300] forged") << QByteArray(R"(ann\r[LocalServer 300] forged)");
    // Control characters become \x1b and \x7f, and the backslash is doubled, so a name that holds
    // a backslash and an n cannot be taken for one with a newline.
    QTest::addRow("a terminal's escape sequence, DEL and a backslash, on standard error")
        << false << QStringLiteral("ann\x1b[2J\x7f\\n") << QByteArray(R"(ann\x1b[2J\x7f\\n)");
}

// The page's account name is logged as it signs in: whatever it holds, it stays inside that one line.
void tst_referencehost::pageTextMakesNoLogLine()
{
    QFETCH(bool, toFile);
    QFETCH(QString, account);
    QFETCH(QByteArray, logged);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("host.log"));
    QVERIFY(startHost(toFile ? QStringList{QStringLiteral("--log-file"), name} : QStringList()));
    // The page gets its name back as it sent it.
    QCOMPARE(send(logIn(account)).value(QStringLiteral("account_name")).toString(), account);

    // With the prefix before the name and the newline after it, this matches only if the whole
    // name stands on one line and nothing follows it.
    const QByteArray line = "[ReferenceHost 600] signed in: " + logged + '\n';
    QByteArray log;
    if (toFile) {
        // Written before the answer left: there once the answer is.
        log = readFile(name);
    } else {
        QVERIFY2(QTest::qWaitFor([&] {
            // Windows' standard error is a text stream: its newlines arrive as CR LF.
            log += host->readAllStandardError().replace("\r\n", "\n");
            return log.contains(line);
        }, 15000), log.constData());
    }
    QVERIFY2(log.contains(line), log.constData());
    // The forged text begins with a bracket, as the host's own lines do, so the first check alone
    // would let it through; the second looks for it at the start of a line.
    for (const QByteArray &each : log.split('\n')) {
        QVERIFY2(each.isEmpty() || each.startsWith('[') || each.startsWith("kylocalserve-host: "), each.constData());
        QVERIFY2(!each.startsWith("[LocalServer 300] no support req from origin:http://forged")
                     && !each.startsWith("[LocalServer 300] forged"), each.constData());
    }
    // Windows deletes no file a process holds open: the host goes before its log's folder.
    endChild(*host);
}

void tst_referencehost::aLongLineIsCutToTheBound()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("host.log"));
    // The bound in bytes that "2K" sets. It holds for a single line as well as for the file.
    const qint64 max = 2048;
    QVERIFY(startHost({QStringLiteral("--log-file"), name, QStringLiteral("--log-file-max"), QStringLiteral("2K")}));
    // Six thousand characters of three bytes each: the cut falls in the middle of one.
    const QString account = QString(6000, QChar(0x5f20));
    // The page still gets its 18000 bytes of name back whole; only the line in the log is cut.
    QCOMPARE(send(logIn(account)).value(QStringLiteral("account_name")).toString(), account);

    const QByteArray begun = "[ReferenceHost 600] signed in: ";
    QByteArray signedIn;
    // A later line may have moved the long one aside, so both files are searched. Neither may be
    // larger than the bound.
    for (const QString &path : QStringList{name, name + QStringLiteral(".1")}) {
        const QByteArray text = readFile(path);
        QVERIFY2(text.size() <= max, qPrintable(QStringLiteral("%1: %2 bytes").arg(path).arg(text.size())));
        for (const QByteArray &line : text.split('\n')) {
            // split() took the newline off, and it is put back so that the sizes below count it.
            if (line.startsWith(begun))
                signedIn = line + '\n';
        }
    }
    QVERIFY(signedIn.size() <= max);
    // The lower bound shows that the line was cut near the limit and not far short of it. It also
    // fails when no such line was found, signedIn then being empty.
    QVERIFY(signedIn.size() > max - 8);
    QVERIFY2(signedIn.endsWith("\\[cut]\n"), signedIn.right(20).constData());
    // Whole characters up to the marker.
    const QByteArray kept = signedIn.mid(begun.size(), signedIn.size() - begun.size() - 7);
    // The marker with its newline is 7 bytes and the text before the name 31, which leaves the
    // name at most 2010 bytes, or 670 characters. A character cut in two would decode to something
    // else and make the strings differ.
    QCOMPARE(QString::fromUtf8(kept), QString(kept.size() / 3, QChar(0x5f20)));
    endChild(*host);
}

// A reader who opens the log after an answer finds every line logged up to it, without waiting: the
// library's line for each forwarded command is written before the command reaches the host.
void tst_referencehost::theLogFileHoldsEveryLineOnceAnswered()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("host.log"));
    // No small --log-file-max is given here: a move would take lines out of host.log, and the
    // count below would come out short.
    QVERIFY(startHost({QStringLiteral("--log-file"), name}));
    for (int sent = 1; sent <= 300; ++sent) {
        send({{QStringLiteral("function"), QStringLiteral("get_cur_user")}, {QStringLiteral("task_id"), sent}});
        // Read straight after the answer, with no wait, after 100, 200 and 300 commands. The count
        // must be exact, so a line written twice fails as a missing one does.
        if (sent % 100 == 0)
            QCOMPARE(readFile(name).count("emit MainTaskRequseSignal"), sent);
    }
    endChild(*host);
}

// Runs the tests under a QCoreApplication: processes and sockets need its event loop, but no
// display.
QTEST_GUILESS_MAIN(tst_referencehost)
#include "tst_referencehost.moc"
