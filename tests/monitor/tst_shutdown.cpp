// SPDX-License-Identifier: MIT
#include "httpserverfactory.h"
#include "kylog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtTest/QTest>

#include <cstring>
#include <memory>

namespace {

QHttpResponse *fakeResponse(int id)
{
    return reinterpret_cast<QHttpResponse *>(quintptr(id) << 4);
}

// Turned-away watches keep the worker emitting answers towards the server's thread without pause.
void flood(HttpServer &server, int count)
{
    for (int i = 0; i < count; ++i) {
        QVariantMap resMap;
        resMap.insert(QStringLiteral("task_id"), (i % 2) ? QString::number(i) : QString());
        HttpServerFactory::newMonitorCome(server, resMap, "/flood", fakeResponse(i + 1));
    }
}

// Runs in a child process: the library's own instance, answers in flight, and main() returns without
// closing anything. The instance is destroyed with the statics, after the application object.
int childExitsWithAnswersInFlight()
{
    {
        int argc = 1;
        char name[] = "tst_shutdown";
        char *argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        kyLog::setSink(nullptr);
        HttpServer &server = HttpServer::getInstance();
        flood(server, 2000);
        // Let some answers through, leave the rest blocked in the worker's emission.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 50)
            QCoreApplication::processEvents();
    }
    return 0;
}

} // namespace

class tst_shutdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void destroyWhileAnswersAreInFlight();
    void destroyRightAfterConstruction();
    void destroyAfterClosing();
    void processExitWithAnswersInFlight();
};

void tst_shutdown::destroyWhileAnswersAreInFlight()
{
    // Destruction runs in the thread the worker is blocked on; enough rounds to meet every moment.
    QRandomGenerator random(20261222);
    for (int round = 0; round < 300; ++round) {
        auto server = HttpServerFactory::create(1);
        flood(*server, 50 + int(random.bounded(200)));
        QElapsedTimer timer;
        timer.start();
        const int spinMs = int(random.bounded(4));
        while (timer.elapsed() < spinMs)
            QCoreApplication::processEvents();
        server.reset();
    }
}

void tst_shutdown::destroyRightAfterConstruction()
{
    for (int round = 0; round < 200; ++round)
        HttpServerFactory::create();
}

void tst_shutdown::destroyAfterClosing()
{
    for (int round = 0; round < 50; ++round) {
        auto server = HttpServerFactory::create(1);
        flood(*server, 100);
        server->HandleCloseHttpServeSlot();
        server.reset();
    }
}

void tst_shutdown::processExitWithAnswersInFlight()
{
#if defined(__SANITIZE_THREAD__)
#define KY_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KY_UNDER_TSAN 1
#endif
#endif
#ifdef KY_UNDER_TSAN
    // Qt starts the child with a raw clone(), after which the TSan runtime of clang 14 fails its own
    // check in the child ("CHECK failed: tsan_rtl.cpp ... thr->slot").
    QSKIP("ThreadSanitizer cannot follow a child process Qt starts");
#endif
    for (int round = 0; round < 10; ++round) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--exit-with-answers-in-flight")});
        QVERIFY(child.waitForStarted());
        QVERIFY2(child.waitForFinished(60000), "the process hung at exit");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
}

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--exit-with-answers-in-flight") == 0)
        return childExitsWithAnswersInFlight();
    QCoreApplication app(argc, argv);
    kyLog::setSink(nullptr);
    tst_shutdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shutdown.moc"
