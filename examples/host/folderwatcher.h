// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QObject>
#include <QtCore/QString>

class kyPathWatch;

// The host's half of the folder watch: follows the folder the monitor stores in kyPathWatch and reports
// a change when anything under that folder is created, removed, renamed or written. It sleeps until
// told that a path was stored; after a reported change it keeps watching that folder for the next watch.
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
    void addTree(const QString &top);
    void onDirectoryChanged(const QString &dir);
    void markChanged();

    kyPathWatch &pathWatch;
    QString folder;
    QFileSystemWatcher *watcher = nullptr;
    // One line per watched folder about entries that cannot be watched, not one per entry.
    bool unreadableLogged = false;
};
