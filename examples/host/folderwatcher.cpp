#include "folderwatcher.h"

#include "kyutils.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>

FolderWatcher::FolderWatcher(kyPathWatch &watch, QObject *parent)
    : QObject(parent)
    , pathWatch(watch)
{
    // The monitor stores the path from its own thread and tells nobody; a short poll in this thread
    // keeps every file-system object here. It is far quicker than the monitor's own 2 s poll.
    followTimer.setInterval(100);
    connect(&followTimer, &QTimer::timeout, this, &FolderWatcher::followStoredPath);
    followTimer.start();
}

void FolderWatcher::followStoredPath()
{
    const QString stored = pathWatch.getPath();
    if (stored != watchedFolder)
        watch(stored);
}

void FolderWatcher::watch(const QString &folder)
{
    delete watcher;
    watcher = nullptr;
    watchedFolder = folder;
    // A path that is no folder is watched as nothing: no change is ever reported for it.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    watcher = new QFileSystemWatcher(this);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatcher::onDirectoryChanged);
    connect(watcher, &QFileSystemWatcher::fileChanged, this, &FolderWatcher::markChanged);
    addTree(folder);
}

// Directories report entries created, removed and renamed; files report being written.
void FolderWatcher::addTree(const QString &folder)
{
    QStringList paths{folder};
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const int room = maxWatchedEntries - int(watcher->directories().size() + watcher->files().size());
    while (it.hasNext() && paths.size() < room)
        paths.append(it.next());
    watcher->addPaths(paths);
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
    if (!watchedFolder.isEmpty())
        pathWatch.changed = true;
}
