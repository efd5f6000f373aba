// SPDX-License-Identifier: MIT
#include "folderwatcher.h"

#include "kylog.h"
#include "kyutils.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>

FolderWatcher::FolderWatcher(kyPathWatch &watch, QObject *parent)
    : QObject(parent)
    , pathWatch(watch)
{
    // The monitor stores paths from its own thread; every file-system object stays in this one.
    pathWatch.setWatcher(this, "followStoredPath");
    followStoredPath();
}

FolderWatcher::~FolderWatcher()
{
    pathWatch.setWatcher(nullptr, nullptr);
}

void FolderWatcher::followStoredPath()
{
    // An empty path after a reported change keeps the last folder: folderToWatch() still names it.
    const QString wanted = pathWatch.folderToWatch();
    if (wanted != folder)
        watch(wanted);
}

void FolderWatcher::watch(const QString &wanted)
{
    delete watcher;
    watcher = nullptr;
    folder = wanted;
    unreadableLogged = false;
    if (folder.isEmpty())
        return;
    // A path that is no folder is watched as nothing: no change is ever reported for it. The protocol
    // has no answer for that, so the page waits for its time-out; the log says why.
    // Without the slash the monitor appends, so that a file shows as one.
    const QFileInfo info(QDir::cleanPath(folder));
    if (!info.exists()) {
        kyLog::log("ReferenceHost", kyLog::Error, "cannot watch %s: no such folder", folder.toUtf8().constData());
        return;
    }
    if (!info.isDir()) {
        kyLog::log("ReferenceHost", kyLog::Error, "cannot watch %s: not a folder", folder.toUtf8().constData());
        return;
    }
    watcher = new QFileSystemWatcher(this);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatcher::onDirectoryChanged);
    connect(watcher, &QFileSystemWatcher::fileChanged, this, &FolderWatcher::markChanged);
    addTree(folder);
    // From here on a change is seen; before, it could not be.
    kyLog::log("ReferenceHost", kyLog::Info, "watching %s (%d entries)", folder.toUtf8().constData(),
               int(watcher->directories().size() + watcher->files().size()));
}

// Directories report entries created, removed and renamed; files report being written.
void FolderWatcher::addTree(const QString &top)
{
    const int room = maxWatchedEntries - int(watcher->directories().size() + watcher->files().size());
    QStringList paths;
    // The file system refuses to watch what we may not read, with a warning per entry: skip those, and
    // say so once.
    QStringList unreadable;
    const auto take = [&](const QString &path) {
        if (QFileInfo(path).isReadable())
            paths.append(path);
        else
            unreadable.append(path);
    };
    take(top);
    QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && paths.size() < room)
        take(it.next());
    if (!paths.isEmpty())
        watcher->addPaths(paths);
    if (!unreadable.isEmpty() && !unreadableLogged) {
        unreadableLogged = true;
        kyLog::log("ReferenceHost", kyLog::Error, "watching %s: cannot read %d of its entries, left unwatched (%s among them)",
                   folder.toUtf8().constData(), int(unreadable.size()), unreadable.first().toUtf8().constData());
    }
}

void FolderWatcher::onDirectoryChanged(const QString &dir)
{
    markChanged();
    // New entries are watched too, so a later write to a new file is seen.
    if (watcher && QFileInfo(dir).isDir())
        addTree(dir);
}

void FolderWatcher::markChanged()
{
    pathWatch.reportChange(folder);
}
