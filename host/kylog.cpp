#include "kylog.h"

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

#include <cstdarg>
#include <cstdio>

namespace {

void stderrSink(const std::string &module, LOG_PRIORITY priority, const QByteArray &message)
{
    std::fprintf(stderr, "[%s %d] %s\n", module.c_str(), priority, message.constData());
}

struct SinkHolder
{
    QMutex mutex;
    kyLog::Sink sink = stderrSink;
};

SinkHolder &holder()
{
    // Never destroyed: threads still log while the process's statics are torn down.
    static SinkHolder *const h = new SinkHolder;
    return *h;
}

} // namespace

bool kyLog::log(const std::string &module, LOG_PRIORITY priority, const char *format, ...)
{
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return false;
    }
    QByteArray message;
    if (needed < int(sizeof small)) {
        message = QByteArray(small, needed);
    } else {
        message.resize(needed);
        std::vsnprintf(message.data(), size_t(needed) + 1, format, again);
    }
    va_end(again);

    // The log is written from the server thread and the monitor thread at once.
    SinkHolder &h = holder();
    QMutexLocker lock(&h.mutex);
    if (h.sink)
        h.sink(module, priority, message);
    return true;
}

void kyLog::setSink(Sink sink)
{
    SinkHolder &h = holder();
    QMutexLocker lock(&h.mutex);
    h.sink = std::move(sink);
}

void kyLog::resetSink()
{
    setSink(stderrSink);
}
