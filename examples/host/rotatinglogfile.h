// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdio>
#include <memory>

// A log file that never grows past a size: before a line would take it past maxBytes, the file becomes
// NAME.1 (replacing the one before) and a new NAME is begun. Lines come no longer than maxBytes (the log
// cuts them, logLine()). Each line is in the file once write() returns: a reader sees the log as it is,
// and a crash loses nothing. Not thread-safe: the log's sink calls it under the log's lock.
class RotatingLogFile
{
public:
    // 10 MiB now and 10 MiB before it: days of a desktop client's log, a few minutes of a load test.
    static constexpr qint64 defaultMaxBytes = 10 * 1024 * 1024;

    RotatingLogFile(const QString &path, qint64 maxBytes);

    // False when the file cannot be opened for appending.
    bool open();
    void write(const QByteArray &line);

private:
    bool openFile(const char *mode);
    void rotate();

    struct Closer
    {
        void operator()(FILE *file) const { std::fclose(file); }
    };

    const QString path;
    const qint64 maxBytes;
    std::unique_ptr<FILE, Closer> file;
    qint64 size = 0;
};
