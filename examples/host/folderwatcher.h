#pragma once
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>

class kyPathWatch;

// The host's half of the folder watch: follows the folder the monitor stores in kyPathWatch and sets
// its change flag when anything under that folder is created, removed, renamed or written.
class FolderWatcher : public QObject
{
    Q_OBJECT

public:
    explicit FolderWatcher(kyPathWatch &pathWatch, QObject *parent = nullptr);

    // Enough for a user's working folder; a whole disk is not what a page should watch.
    static constexpr int maxWatchedEntries = 8192;

private:
    void followStoredPath();
    void watch(const QString &folder);
    void addTree(const QString &folder);
    void onDirectoryChanged(const QString &dir);
    void markChanged();

    kyPathWatch &pathWatch;
    QString watchedFolder;
    QFileSystemWatcher *watcher = nullptr;
    QTimer followTimer;
};
