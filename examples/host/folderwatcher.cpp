// SPDX-License-Identifier: MIT
#include "folderwatcher.h"

#include "kylog.h"
#include "kyutils.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

// What tells one folder from another made or moved to the same path: its device and inode, or on
// Windows its volume and file index (its times are no help: Wine derives the creation time from the
// others, which change with every entry). Empty when unknown.
QByteArray identityOf(const QString &path)
{
#if defined(Q_OS_UNIX)
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QByteArray();
    return QByteArray::number(qulonglong(info.st_dev)) + ':' + QByteArray::number(qulonglong(info.st_ino));
#elif defined(Q_OS_WIN)
    // Opened for no access at all: nothing is kept from the folder's removal or renaming.
    const HANDLE folder = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return QByteArray();
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = GetFileInformationByHandle(folder, &info);
    CloseHandle(folder);
    if (!known)
        return QByteArray();
    return QByteArray::number(qulonglong(info.dwVolumeSerialNumber)) + ':'
           + QByteArray::number((qulonglong(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
#else
    Q_UNUSED(path);
    return QByteArray();
#endif
}

} // namespace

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
    top.clear();
    armed = false;
    armedIdentity.clear();
    anchor.clear();
    loggedReason.clear();
    unreadableLogged = false;
    if (folder.isEmpty())
        return;
    // Without the slash the monitor appends, so that a file shows as one.
    top = QDir::cleanPath(folder);
    watcher = new QFileSystemWatcher(this);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatcher::onDirectoryChanged);
    connect(watcher, &QFileSystemWatcher::fileChanged, this, &FolderWatcher::markChanged);
    // What is there now is what the page has read: only what happens from here on is news.
    follow(false);
}

// Brings the watches in line with what the folder is now. With report, its going and its coming back
// are changes: the page has to read it again.
void FolderWatcher::follow(bool report)
{
    // The ancestor first: whatever happens to the folder after this is seen through it.
    placeAnchor();
    if (armed && !isStillTheSameFolder()) {
        disarm();
        if (report)
            markChanged();
    }
    if (armed)
        return;
    // A path that is no folder (yet) is waited for: its becoming one is a change to the page, and until
    // then the page's watch can only time out.
    const QFileInfo info(top);
    QByteArray reason;
    if (!info.exists())
        reason = ": no such folder";
    else if (!info.isDir())
        reason = ": not a folder";
    else if (!info.isReadable())
        reason = ": cannot read it";
    if (reason.isEmpty()) {
        arm();
        if (armed) {
            if (report)
                markChanged();
            return;
        }
        reason = ": cannot read it";
    }
    if (reason != loggedReason) {
        loggedReason = reason;
        kyLog::log("ReferenceHost", kyLog::Error, "cannot watch %s%s", folder.toUtf8().constData(), reason.constData());
    }
}

// The nearest ancestor that exists and can be read: the folder's creation, removal, renaming and change
// of mode all show as events of the folder that holds it; higher up, the creation of the next folder
// down does.
void FolderWatcher::placeAnchor()
{
    QString wanted;
    // Absolute forms on both sides: on Windows the parent of /tmp/x/A is Z:/tmp/x, no shorter than it.
    for (QString candidate = QFileInfo(top).absoluteFilePath();;) {
        const QString up = QFileInfo(candidate).absolutePath();
        // At the root, or at a drive that is not there: nothing above.
        if (QDir(candidate).isRoot() || up.size() >= candidate.size())
            break;
        candidate = up;
        const QFileInfo info(candidate);
        if (info.isDir() && info.isReadable()) {
            wanted = candidate;
            break;
        }
    }
    const bool watched = !anchor.isEmpty() && watcher->directories().contains(anchor);
    if (wanted == anchor && (watched || anchor.isEmpty()))
        return;
    if (watched)
        watcher->removePath(anchor);
    anchor = wanted;
    if (!anchor.isEmpty())
        watcher->addPath(anchor);
}

// The watch follows what it was given, not the name: a folder renamed away keeps it, one deleted loses
// it. Another folder moved or made in its place, both in one moment, shows by its identity.
bool FolderWatcher::isStillTheSameFolder() const
{
    if (!QFileInfo(top).isDir() || !watcher->directories().contains(top))
        return false;
    const QByteArray now = identityOf(top);
    return armedIdentity.isEmpty() || now.isEmpty() || now == armedIdentity;
}

void FolderWatcher::arm()
{
    addTree(top);
    if (!watcher->directories().contains(top)) {
        // Gone or locked between the look and the watch: the anchor says when it is back.
        disarm();
        return;
    }
    armed = true;
    armedIdentity = identityOf(top);
    loggedReason.clear();
    const int entries = int(watcher->directories().size() + watcher->files().size()) - (anchor.isEmpty() ? 0 : 1);
    // From here on a change is seen; before, it could not be.
    kyLog::log("ReferenceHost", kyLog::Info, "watching %s (%d entries)", folder.toUtf8().constData(), entries);
}

void FolderWatcher::disarm()
{
    armed = false;
    QStringList tree = watcher->directories() + watcher->files();
    tree.removeAll(anchor);
    if (!tree.isEmpty())
        watcher->removePaths(tree);
    // A new folder in its place may hold entries as unreadable as the old one did.
    unreadableLogged = false;
}

// Directories report entries created, removed and renamed; files report being written.
void FolderWatcher::addTree(const QString &top)
{
    const int room = maxWatchedEntries - int(watcher->directories().size() + watcher->files().size())
                     + (anchor.isEmpty() ? 0 : 1);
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
    if (!watcher)
        return;
    // Something beside the folder, or the folder itself as an entry of its parent.
    if (dir == anchor) {
        follow(true);
        return;
    }
    markChanged();
    if (!isStillTheSameFolder()) {
        follow(true);
        return;
    }
    // New entries are watched too, so a later write to a new file is seen.
    if (QFileInfo(dir).isDir())
        addTree(dir);
}

void FolderWatcher::markChanged()
{
    pathWatch.reportChange(folder);
}
