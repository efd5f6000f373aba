// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QObject>
#include <QtCore/QString>

class kyPathWatch;

// The host's half of the folder watch: follows the folder the monitor stores in kyPathWatch and reports
// a change when anything under that folder is created, removed, renamed or written. It sleeps until
// told that a path was stored; after a reported change it keeps watching that folder for the next watch.
//
// The folder itself may come and go: deleted and made again, renamed away and back, replaced, or
// unreadable for a while. Its nearest watchable ancestor is watched too, so the watcher sees it return
// and watches it again; its going and its return are each reported as a change. The same holds for a
// folder that is missing, unreadable or a file when it is stored. No timer: only file-system events
// wake it.
class FolderWatcher : public QObject
{
    Q_OBJECT

public:
    explicit FolderWatcher(kyPathWatch &pathWatch, QObject *parent = nullptr);
    ~FolderWatcher() override;

    // Enough for a user's working folder; a whole disk is not what a page should watch.
    static constexpr int maxWatchedEntries = 8192;

    // The folder being watched now, empty before the first one.
    QString watchedFolder() const { return folder; }

private Q_SLOTS:
    void followStoredPath();

private:
    void watch(const QString &folder);
    void follow(bool report);
    void placeAnchor();
    bool isStillTheSameFolder() const;
    void arm();
    void disarm();
    void addTree(const QString &top);
    void onDirectoryChanged(const QString &dir);
    void markChanged();

    kyPathWatch &pathWatch;
    // As stored, for the log and for reports; top is the same without the trailing slash, for the file
    // system.
    QString folder;
    QString top;
    QFileSystemWatcher *watcher = nullptr;
    // The folder's tree is watched now.
    bool armed = false;
    // Which folder is watched now: another moved or made in its place in the same moment as it left
    // shows by this.
    QByteArray armedIdentity;
    // The nearest ancestor that can be watched, whose events tell of the folder's coming and going.
    QString anchor;
    // Why the folder is not watched, as last logged: a line when that changes, not one per event.
    QByteArray loggedReason;
    // One line per watched folder about entries that cannot be watched, not one per entry.
    bool unreadableLogged = false;
};
