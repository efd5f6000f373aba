// SPDX-License-Identifier: MIT
#include "stopsignals.h"

#if defined(Q_OS_UNIX)
#include <QtCore/QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int wakeFds[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe work here: the event loop does the rest.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[0], &byte, 1);
}
} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, wakeFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(wakeFds[1], &byte, 1);
        notifier->setEnabled(false);
        Q_EMIT stopRequested();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

StopSignals::~StopSignals() = default;
#elif defined(Q_OS_WIN)
#include <atomic>
#include <windows.h>

namespace {
// Read by the console's handler thread; the object lives in the main thread.
std::atomic<StopSignals *> current{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // Windows calls this in a thread of its own: the event loop does the rest.
    if (StopSignals *stop = current.load())
        QMetaObject::invokeMethod(stop, [stop] { Q_EMIT stop->stopRequested(); }, Qt::QueuedConnection);
    return TRUE;
}
} // namespace

// Windows has no SIGTERM: Ctrl+C and Ctrl+Break (and what a test sends as either) stop the host.
StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    current = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    current = nullptr;
}
#else
StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    // Elsewhere the console's own Ctrl+C handling ends the process.
}

StopSignals::~StopSignals() = default;
#endif
