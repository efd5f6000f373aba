// SPDX-License-Identifier: MIT
// A host of its own, built against the installed package: its kylog4cpp and kyutils are its own
// libraries, built with hidden visibility and only their classes exported. It checks that the library
// works with them and with nothing else: the library's lines reach the host's journal, the busy answer
// carries the host's account, and the host's own change flag ends a folder watch.
#include "pageclient.h"

#include <httpserver.h>
#include <kylocalserve.h>
#include <kylocalserve_version.h>
#include <qhttpresponse.h>

#include "kylog.h"
#include "kyutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>

#include <cstdio>

namespace {

int failures = 0;

void check(bool ok, const char *what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        ++failures;
}

bool journalHas(const QByteArray &module, const QByteArray &text)
{
    const QByteArrayList entries = kyLog::journal();
    for (const QByteArray &entry : entries) {
        if (entry.startsWith(module + '|') && entry.contains(text))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("kylocalserve %s (Qt %d flavour, ABI %d)\n", KYLOCALSERVE_VERSION_STRING, KYLOCALSERVE_QT_MAJOR,
                KYLOCALSERVE_SOVERSION);

    kyUtils &utils = kyUtils::getInstance();
    utils.accountName = QStringLiteral("outside host account \u00e9\u4e2d");
    utils.curRootPath = QStringLiteral("/home/outside/root");

    kylocalserve namesake;
    HttpServer &server = HttpServer::getInstance();
    QPointer<QHttpResponse> pending;
    int forwarded = 0;
    QObject::connect(&server, &HttpServer::MainTaskRequseSignal, &app,
                     [&](const QVariantMap &, const QByteArray &, QHttpResponse *resp) {
                         ++forwarded;
                         pending = resp;
                     });
    int exitAsked = 1;
    QObject::connect(&server, &HttpServer::DoExitProcessSignal, &app, [&](int code) { exitAsked = code; });

    // Wine does not always name the process of a loopback connection, so that this host's own client
    // could not be told from another user's: where the tests run it under Wine they serve every user.
    if (qEnvironmentVariableIsSet("KYLOCALSERVE_TEST_SERVE_OTHER_USERS"))
        server.setPeerUserCheck(false);
    server.start();
    const quint16 port = server.listeningPort();
    check(port != 0 && exitAsked == 1, "the library listens");
    if (port == 0)
        return 1;
    check(journalHas("LocalServer", "http listen sucess port seqNum:"),
          "the command server's lines reach the host's own journal");

    // A forwarded command the host holds on to, then a second one: the busy answer.
    PageClient first;
    first.sendCommand(port, {{QStringLiteral("function"), QStringLiteral("get_cur_user")}, {QStringLiteral("task_id"), 1}});
    check(runUntil([&] { return forwarded == 1 && pending; }), "a host command reaches the host");
    PageClient second;
    second.sendCommand(port, {{QStringLiteral("function"), QStringLiteral("get_cur_user")}, {QStringLiteral("task_id"), 2}});
    check(runUntil([&] { return second.finished(); }), "the second command is answered at once");
    const QJsonObject busy = second.answer();
    check(busy.value(QStringLiteral("code")).toInt() == -1, "the second command gets the busy answer");
    check(busy.value(QStringLiteral("account_name")).toString() == utils.accountName,
          "the busy answer carries the host's account_name");
    check(busy.value(QStringLiteral("cur_root_path")).toString() == utils.curRootPath,
          "the busy answer carries the host's cur_root_path");
    check(busy.value(QStringLiteral("recently_task")).toString() == QStringLiteral("outside host task"),
          "the busy answer carries the host's recent task");

    const QByteArray hostAnswer = R"({"code":0,"error":"ok","task_id":1,"user":"outside"})";
    QMetaObject::invokeMethod(&server, "MainTaskResponseSlot", Q_ARG(QByteArray, hostAnswer),
                              Q_ARG(QHttpResponse *, pending.data()));
    check(runUntil([&] { return first.finished(); }), "the held command is answered");
    check(first.answer().value(QStringLiteral("user")).toString() == QStringLiteral("outside"),
          "the host's answer reaches the page");

    // A watch waits for the host's watcher: the library stores the folder in the host's pathWatch, and
    // nothing answers the page until the host itself says content changed.
    QTemporaryDir folder;
    check(folder.isValid(), "a folder to watch");
    PageClient watch;
    watch.sendCommand(port, {{QStringLiteral("function"), QStringLiteral("path_change_monitor")},
                             {QStringLiteral("task_id"), QStringLiteral("0001")},
                             {QStringLiteral("data"), QJsonObject{{QStringLiteral("target_path"), folder.path()}}}});
    check(runUntil([&] { return !utils.pathWatch.getPath().isEmpty() || watch.finished(); }),
          "the library stores the watched folder in the host's pathWatch");
    check(QDir::cleanPath(utils.pathWatch.getPath()) == QDir::cleanPath(folder.path()), "the stored folder is the page's");
    // Two of the monitor's 2-second polls pass with nothing changed. A slow machine can only make this
    // pass more easily, never fail it.
    runUntil([&] { return watch.finished(); }, 4500);
    check(!watch.finished(), "the watch is not answered before anything changed");
    utils.pathWatch.changed = true;
    check(runUntil([&] { return watch.finished(); }), "the watch is answered after the host's change");
    const QJsonObject changed = watch.answer();
    check(changed.value(QStringLiteral("code")).toInt(-99) == 0
              && changed.value(QStringLiteral("error")).toString() == QStringLiteral("path content changed")
              && changed.value(QStringLiteral("task_id")).toString() == QStringLiteral("0001"),
          "the host's own change flag ends the watch with code 0");
    check(utils.pathWatch.getPath().isEmpty() && !utils.pathWatch.changed,
          "the library clears the host's pathWatch after the answer");
    check(journalHas("kyMonitorThreadObj", ""), "the monitor worker's lines reach the host's own journal");

    bool closed = false;
    QObject::connect(&server, &HttpServer::httpServeAlreadyClosedSignal, &app, [&] { closed = true; });
    server.HandleCloseHttpServeSlot();
    check(closed, "the library closes");

    std::printf("%s\n", failures == 0 ? "outside host: all passed" : "outside host: failures");
    return failures == 0 ? 0 : 1;
}
