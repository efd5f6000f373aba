// SPDX-License-Identifier: MIT
#include "kylog.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The shape every library line has: two empty prefixes, then the message padded to 40 columns.
constexpr const char libraryFormat[] = "%s%s%-40s";
constexpr size_t kPendingBound = 16384;

void appendLine(std::string &out, const std::string &module, LOG_PRIORITY priority, const char *message, size_t length)
{
    // The priority in decimal, written backwards from the end of a small buffer.
    char number[16];
    char *digit = number + sizeof number;
    unsigned value = priority < 0 ? 0u - unsigned(priority) : unsigned(priority);
    do {
        *--digit = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (priority < 0)
        *--digit = '-';
    out.reserve(out.size() + module.size() + length + 24);
    out += '[';
    out += module;
    out += ' ';
    out.append(digit, size_t(number + sizeof number - digit));
    out += "] ";
    out.append(message, length);
    out += '\n';
}

// A library line as formatLibraryLine() gives it, written straight into the pending text.
void appendLibraryLine(std::string &out, const std::string &module, LOG_PRIORITY priority, const char *first,
                       const char *second, const char *text)
{
    const size_t firstLength = std::strlen(first);
    const size_t secondLength = std::strlen(second);
    const size_t textLength = std::strlen(text);
    const size_t padding = textLength < 40 ? 40 - textLength : 0;
    const size_t length = firstLength + secondLength + textLength + padding;
    out.reserve(out.size() + module.size() + length + 24);
    appendLine(out, module, priority, "", 0);
    // The line so far ends with its newline: the message goes in before it.
    out.pop_back();
    out.append(first, firstLength);
    out.append(second, secondLength);
    out.append(text, textLength);
    out.append(padding, ' ');
    out += '\n';
}

// The default sink writes to standard error, but not a system call per line: lines of the thread
// that runs the application's event loop wait up to a tenth of a second (or until a few KiB gather),
// then leave together; the timer runs only while lines wait. An error line, and every line of another
// thread, leaves at once with all that waited before it, so a crash loses no error line; what is left
// goes at exit.
constexpr int kPendingMs = 100;

struct SinkHolder
{
    QMutex mutex;
    // Until a sink is set; a null sink set on purpose silences the log.
    bool useDefault = true;
    kyLog::Sink sink;
    std::string pending;
    QAbstractEventDispatcher *hooked = nullptr;
    bool timerArmed = false;

    void flushLocked()
    {
        if (pending.empty())
            return;
        std::fwrite(pending.data(), 1, pending.size(), stderr);
        std::fflush(stderr);
        pending.clear();
    }

    void flush()
    {
        QMutexLocker lock(&mutex);
        timerArmed = false;
        flushLocked();
    }

    // A bounded wait: a busy loop that never sleeps still writes in blocks, and the buffer stays small.
    void lineAddedLocked(LOG_PRIORITY priority)
    {
        if (priority <= kyLog::Error || pending.size() >= kPendingBound || !mayWait())
            flushLocked();
    }

    // True when the calling thread's lines may wait for the timer, which is then running.
    bool mayWait()
    {
        const QCoreApplication *app = QCoreApplication::instance();
        if (!app || app->thread() != QThread::currentThread())
            return false;
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher)
            return false;
        if (hooked != dispatcher) {
            hooked = dispatcher;
            timerArmed = false;
            QObject::connect(
                dispatcher, &QObject::destroyed, dispatcher,
                [this] {
                    QMutexLocker lock(&mutex);
                    flushLocked();
                    hooked = nullptr;
                    timerArmed = false;
                },
                Qt::DirectConnection);
        }
        if (!timerArmed) {
            timerArmed = true;
            // Tied to the dispatcher: it goes with the event loop it runs in.
            QTimer::singleShot(kPendingMs, dispatcher, [this] { flush(); });
        }
        return true;
    }
};

SinkHolder &holder()
{
    // Never destroyed: threads still log while the process's statics are torn down.
    static SinkHolder *const h = [] {
        auto *created = new SinkHolder;
        std::atexit([] { holder().flush(); });
        return created;
    }();
    return *h;
}

// The library's three strings, joined and padded as vsnprintf would, without it.
bool formatLibraryLine(QByteArray &message, va_list args)
{
    const char *first = va_arg(args, const char *);
    const char *second = va_arg(args, const char *);
    const char *text = va_arg(args, const char *);
    if (!first || !second || !text)
        return false;
    const size_t firstLength = std::strlen(first);
    const size_t secondLength = std::strlen(second);
    const size_t textLength = std::strlen(text);
    const size_t padding = textLength < 40 ? 40 - textLength : 0;
    message.reserve(int(firstLength + secondLength + textLength + padding));
    message.append(first, int(firstLength));
    message.append(second, int(secondLength));
    message.append(text, int(textLength));
    message.append(int(padding), ' ');
    return true;
}

bool formatAny(QByteArray &message, const char *format, va_list args)
{
    char small[256];
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    if (needed < 0) {
        va_end(again);
        return false;
    }
    if (needed < int(sizeof small)) {
        message = QByteArray(small, needed);
    } else {
        message.resize(needed);
        std::vsnprintf(message.data(), size_t(needed) + 1, format, again);
    }
    va_end(again);
    return true;
}

} // namespace

bool kyLog::log(const std::string &module, LOG_PRIORITY priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (format && std::strcmp(format, libraryFormat) == 0) {
        // The library's lines, nearly all there are, go to the default sink without a copy of their own.
        va_list peek;
        va_copy(peek, args);
        const char *first = va_arg(peek, const char *);
        const char *second = va_arg(peek, const char *);
        const char *text = va_arg(peek, const char *);
        va_end(peek);
        if (first && second && text) {
            SinkHolder &h = holder();
            QMutexLocker lock(&h.mutex);
            if (h.useDefault) {
                va_end(args);
                appendLibraryLine(h.pending, module, priority, first, second, text);
                h.lineAddedLocked(priority);
                return true;
            }
        }
    }
    QByteArray message;
    va_list again;
    va_copy(again, args);
    bool formatted = format && std::strcmp(format, libraryFormat) == 0 && formatLibraryLine(message, args);
    if (!formatted) {
        message.clear();
        formatted = formatAny(message, format, again);
    }
    va_end(again);
    va_end(args);
    if (!formatted)
        return false;

    // The log is written from the server thread and the monitor thread at once.
    SinkHolder &h = holder();
    QMutexLocker lock(&h.mutex);
    if (!h.useDefault) {
        if (h.sink)
            h.sink(module, priority, message);
        return true;
    }
    appendLine(h.pending, module, priority, message.constData(), size_t(message.size()));
    h.lineAddedLocked(priority);
    return true;
}

void kyLog::setSink(Sink sink)
{
    SinkHolder &h = holder();
    QMutexLocker lock(&h.mutex);
    h.flushLocked();
    h.useDefault = false;
    h.sink = std::move(sink);
}

void kyLog::resetSink()
{
    SinkHolder &h = holder();
    QMutexLocker lock(&h.mutex);
    h.useDefault = true;
    h.sink = nullptr;
}
