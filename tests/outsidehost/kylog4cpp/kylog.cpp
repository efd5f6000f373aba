// SPDX-License-Identifier: MIT
#include "kylog.h"

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

struct Journal
{
    // log() appends and journal() copies with this held, so calls from several threads do not
    // collide.
    QMutex mutex;
    QByteArrayList entries;
};

Journal &journalStore()
{
    // Never destroyed: the library may still log while the process's statics go.
    static Journal *const journal = new Journal;
    return *journal;
}

} // namespace

bool kyLog::log(const std::string &module, LOG_PRIORITY priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // vsnprintf uses up its argument list, so measuring and writing need one each.
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return false;
    }
    // needed leaves out the terminating zero: "abc" gives 3, the buffer holds 4, and the entry
    // takes just the 3.
    std::vector<char> text(size_t(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);

    QByteArray entry = QByteArray::fromStdString(module) + '|' + QByteArray::number(int(priority)) + '|'
                     + QByteArray(text.data(), needed);
    std::fprintf(stderr, "host journal: %s\n", entry.constData());
    Journal &journal = journalStore();
    QMutexLocker lock(&journal.mutex);
    journal.entries.append(std::move(entry));
    return true;
}

QByteArrayList kyLog::journal()
{
    Journal &journal = journalStore();
    QMutexLocker lock(&journal.mutex);
    // Copied before the lock is released, so later log() calls do not change what the caller got.
    return journal.entries;
}
