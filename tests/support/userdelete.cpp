// SPDX-License-Identifier: MIT
#include "userdelete.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtTest/QTest>

#if defined(Q_OS_WIN)
#include <windows.h>

namespace {

using UnixName = char *(__cdecl *)(const wchar_t *);

// Wine's own export, in no Windows.
UnixName wineUnixName()
{
    return reinterpret_cast<UnixName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

} // namespace
#endif

QString whyNoUserDeletesAWatchedFolder()
{
#if defined(Q_OS_WIN)
    if (!wineUnixName())
        return QStringLiteral("on Windows a folder a watch holds open is only marked for deletion, and stays "
                              "until the watch lets go: there is nothing to follow");
#endif
    return QString();
}

QString deleteAsAUserDoes(const QString &folder)
{
#if defined(Q_OS_WIN)
    const UnixName unixName = wineUnixName();
    if (!unixName)
        return whyNoUserDeletesAWatchedFolder();
    char *name = unixName(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(folder).utf16()));
    if (!name)
        return QStringLiteral("Wine gives no Linux path for ") + folder;
    const QString path = QString::fromUtf8(name);
    HeapFree(GetProcessHeap(), 0, name);
    // Wine gives a Linux program no handle to wait on: the folder's going is what tells.
    if (!QProcess::startDetached(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), path}))
        return QStringLiteral("cannot start /bin/rm -rf ") + path;
    const bool gone = QTest::qWaitFor([&] { return !QFileInfo::exists(folder); }, 30000);
    return gone ? QString() : QStringLiteral("/bin/rm -rf %1 left it there").arg(path);
#else
    return QDir(folder).removeRecursively() ? QString() : QStringLiteral("cannot delete ") + folder;
#endif
}
