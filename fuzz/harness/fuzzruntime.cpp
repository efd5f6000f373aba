// SPDX-License-Identifier: MIT
#include "fuzzruntime.h"

#include "kylog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>

#include <cstdio>
#include <cstdlib>

namespace kyFuzz {

namespace {

void quietMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

void turn()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Outside a running event loop deleteLater() only happens when asked for explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

bool pumpUntil(const std::function<bool()> &done, int maxMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > maxMs)
            return false;
        turn();
    }
    return true;
}

void settle(int turns)
{
    for (int i = 0; i < turns; ++i)
        turn();
}

void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "kylocalserve fuzz finding: %s\n", what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  detail: %s\n", detail.toPercentEncoding(" :/{}\"',()=").constData());
    std::fflush(stderr);
    std::abort();
}

} // namespace kyFuzz

// libFuzzer calls this once before the first input; every target gets it from the harness.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "kylocalserve-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Millions of inputs would otherwise print millions of log lines.
    qInstallMessageHandler(kyFuzz::quietMessages);
    kyLog::setSink([](const std::string &, LOG_PRIORITY, const QByteArray &) {});
    return 0;
}
