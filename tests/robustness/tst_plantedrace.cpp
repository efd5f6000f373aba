// SPDX-License-Identifier: MIT
// A genuine race, planted where the suppressions of tests/tsan.supp look: in a slot reached through a
// blocking queued connection, with Qt's event delivery and a worker's emission on the stacks.
// ThreadSanitizer must still report it; if a suppression grows wide enough to hide it, the check in
// scripts/sanitizers.sh fails.
#include <QtCore/QObject>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>
#include <thread>

namespace {

// Written without any lock: the point of the test.
int slotCounter = 0;

} // namespace

class Receiver : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void countInSlot() { ++slotCounter; }
};

class Sender : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void blockingPing();

public Q_SLOTS:
    void run()
    {
        for (int i = 0; i < 50; ++i)
            Q_EMIT blockingPing();
        finished = true;
    }

public:
    std::atomic<bool> finished{false};
};

class tst_plantedrace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void racesThroughCrossThreadSlots();
};

void tst_plantedrace::racesThroughCrossThreadSlots()
{
    Receiver receiver;
    Sender sender;
    QThread worker;
    sender.moveToThread(&worker);
    connect(&sender, &Sender::blockingPing, &receiver, &Receiver::countInSlot, Qt::BlockingQueuedConnection);
    connect(&worker, &QThread::started, &sender, &Sender::run);

    // A bystander that writes the slot's counter with no ordering to the receiving thread at all.
    std::atomic<bool> stop{false};
    std::thread bystander([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            ++slotCounter;
            std::this_thread::yield();
        }
    });

    worker.start();
    // Turning the event loop delivers the worker's emissions; its blocking ones wait for that.
    QVERIFY(QTest::qWaitFor([&] { return sender.finished.load(); }, 60000));
    QTest::qWait(20);
    stop = true;
    bystander.join();
    worker.quit();
    QVERIFY(worker.wait(30000));
}

QTEST_GUILESS_MAIN(tst_plantedrace)
#include "tst_plantedrace.moc"
