// SPDX-License-Identifier: MIT
// One release version: CMake's project version, from which the version header is made, and the copies
// that the packaging tools read (the Debian changelog, the npm package). A release that changes one of
// them and not the others fails here. What a page reads as client_version is the protocol's, apart from
// all of them.
#include "httpclient.h"
#include "serverwithhost.h"

#include <kylocalserve_version.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

namespace {

QByteArray sourceFile(const char *path)
{
    QFile file(QStringLiteral(KY_SOURCE_DIR "/") + QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The upstream part of the newest entry: "kylocalserve (0.10.0-1) unstable; ..." gives 0.10.0.
QString debianChangelogVersion()
{
    const QRegularExpression firstEntry(QStringLiteral("^kylocalserve \\(([^)]+)-[^-)]+\\) "));
    return firstEntry.match(QString::fromUtf8(sourceFile("packaging/debian/changelog"))).captured(1);
}

QString npmPackageVersion()
{
    return QJsonDocument::fromJson(sourceFile("web/package/package.json")).object().value(QLatin1String("version")).toString();
}

} // namespace

class tst_version : public QObject, protected ServerWithHost
{
    Q_OBJECT

private Q_SLOTS:
    void headerIsTheProjectVersion();
    void copiesFollowTheRelease_data();
    void copiesFollowTheRelease();
    void pagesReadTheProtocolsClientVersion();
};

void tst_version::headerIsTheProjectVersion()
{
    QCOMPARE(QByteArray(KYLOCALSERVE_VERSION_STRING), QByteArray(KY_PROJECT_VERSION));
    const QByteArray fromNumbers = QByteArray::number(KYLOCALSERVE_VERSION_MAJOR) + '.'
        + QByteArray::number(KYLOCALSERVE_VERSION_MINOR) + '.' + QByteArray::number(KYLOCALSERVE_VERSION_PATCH);
    QCOMPARE(fromNumbers, QByteArray(KYLOCALSERVE_VERSION_STRING));
    QCOMPARE(KYLOCALSERVE_VERSION,
             KYLOCALSERVE_VERSION_CHECK(KYLOCALSERVE_VERSION_MAJOR, KYLOCALSERVE_VERSION_MINOR, KYLOCALSERVE_VERSION_PATCH));
}

void tst_version::copiesFollowTheRelease_data()
{
    QTest::addColumn<QString>("copy");
    QTest::addRow("the Debian changelog's newest entry is of the release") << debianChangelogVersion();
    QTest::addRow("the npm package is of the release") << npmPackageVersion();
}

void tst_version::copiesFollowTheRelease()
{
    QFETCH(QString, copy);
    QCOMPARE(copy, QStringLiteral(KYLOCALSERVE_VERSION_STRING));
}

// A release bumps its own number, never the protocol's: pages compare client_version with "0.9.8".
void tst_version::pagesReadTheProtocolsClientVersion()
{
    createServer();
    QVERIFY(startServer());
    const QByteArray answer = decodeBody(parseAnswer(exchange(port, pageGet(R"({"function":"is_installed"})"))).body);
    closeServer();
    QCOMPARE(QJsonDocument::fromJson(answer).object().value(QLatin1String("client_version")).toString(),
             QStringLiteral("0.9.8"));
}

QTEST_GUILESS_MAIN(tst_version)
#include "tst_version.moc"
