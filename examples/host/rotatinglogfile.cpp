// SPDX-License-Identifier: MIT
#include "rotatinglogfile.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

RotatingLogFile::RotatingLogFile(const QString &logPath, qint64 max)
    : path(logPath)
    , maxBytes(max)
{
}

// Unbuffered: a line goes to the file in one write, as it is logged. Binary, so that Windows adds no
// carriage return the size does not count.
bool RotatingLogFile::openFile(const char *mode)
{
    file.reset(std::fopen(QFile::encodeName(path).constData(), mode));
    if (file)
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return bool(file);
}

bool RotatingLogFile::open()
{
    if (!openFile("ab"))
        return false;
    // Appending to what an earlier run left: that counts towards the bound too.
    size = QFileInfo(path).size();
    return true;
}

void RotatingLogFile::write(const QByteArray &line)
{
    if (size > 0 && size + line.size() > maxBytes)
        rotate();
    if (!file)
        return;
    size += qint64(std::fwrite(line.constData(), 1, size_t(line.size()), file.get()));
}

void RotatingLogFile::rotate()
{
    file.reset();
    const QString old = path + QStringLiteral(".1");
    // Windows renames over no existing file.
    QFile::remove(old);
    const bool moved = QFile::rename(path, old);
    // Truncated if it could not be moved aside (another program holding it open on Windows): the bound
    // matters more than the old lines.
    size = 0;
    if (!openFile(moved ? "ab" : "wb")) {
        // The log's lock is held here, so the log itself cannot say it.
        std::fprintf(stderr, "kylocalserve-host: cannot reopen the log file %s; its lines are lost\n",
                     QFile::encodeName(path).constData());
    }
}
