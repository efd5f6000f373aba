// SPDX-License-Identifier: MIT
// Two users of one machine, both on 127.0.0.1: a host serves its own user's programs and refuses the
// other's, in both directions, root and an unprivileged user alike, unless it was told to serve every
// user. The host is the reference host and each client a program of its own, each run as its user.
#include "childprocess.h"
#include "httpclient.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QTest>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const QString other = QStringLiteral("nobody");
const QByteArray refusal = "no support req from law-breaker";

QByteArray command(const char *function)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("function"), QLatin1String(function)},
                                     {QStringLiteral("task_id"), QStringLiteral("u")}})
        .toJson(QJsonDocument::Compact);
}

// program and arguments run as user: root runs them itself, the other user through setpriv.
void startAs(QProcess &process, const QString &user, const QString &program, const QStringList &arguments)
{
    if (user == QLatin1String("root")) {
        process.start(program, arguments);
        return;
    }
    process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=") + user, QStringLiteral("--regid=nogroup"),
                                                         QStringLiteral("--clear-groups"), QStringLiteral("--")}
                                                 + QStringList{program} + arguments);
}

// The client's part, in a process of its own: one page request, the raw answer's body on stdout.
int runClient(quint16 port, const QByteArray &json)
{
    const HttpAnswer answer = parseAnswer(exchange(port, pageGet(json, "cb"), 20000));
    if (!answer.valid)
        return 1;
    std::fwrite(answer.body.constData(), 1, size_t(answer.body.size()), stdout);
    return 0;
}

} // namespace

class tst_robust_peeruser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void twoUsers_data();
    void twoUsers();

private:
    bool startHost(const QString &user, const QStringList &arguments);
    // The body of the answer a client of user gets for json, or empty when it got none.
    QByteArray ask(const QString &user, const QByteArray &json);

    std::unique_ptr<QProcess> host;
    quint16 port = 0;
};

void tst_robust_peeruser::initTestCase()
{
    // Two users are needed: root, and one it can become; elsewhere (a user, or a user namespace that
    // maps one user alone) the test cannot mean anything.
    const char *why = nullptr;
    if (::geteuid() != 0)
        why = "it runs programs of two users, and only root can start one of another user";
    else if (QProcess::execute(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                            QStringLiteral("--clear-groups"), QStringLiteral("true")})
             != 0)
        why = "setpriv cannot run a program as nobody here (util-linux missing, or a user namespace that maps root alone)";
    else if (QProcess::execute(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                            QStringLiteral("--clear-groups"), QStringLiteral(KY_HOST_BINARY),
                                                            QStringLiteral("--help")})
             != 0)
        // A build under a folder only its owner may enter (mktemp -d makes one), which root still runs.
        why = "nobody cannot run the host from this build folder, which is closed to other users";
    if (why) {
        std::fprintf(stderr, "SKIPPED: %s.\n", why);
        std::exit(77);
    }
}

bool tst_robust_peeruser::startHost(const QString &user, const QStringList &arguments)
{
    host = std::make_unique<QProcess>();
    startAs(*host, user, QStringLiteral(KY_HOST_BINARY), arguments);
    port = listeningPortOf(*host);
    return port != 0;
}

QByteArray tst_robust_peeruser::ask(const QString &user, const QByteArray &json)
{
    QProcess client;
    startAs(client, user, QCoreApplication::applicationFilePath(),
            {QStringLiteral("--client"), QString::number(port), QString::fromUtf8(json)});
    // The host answers in its own process: the event loop runs meanwhile.
    if (!QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000)) {
        endChild(client);
        return QByteArray();
    }
    return client.exitCode() == 0 ? client.readAllStandardOutput() : QByteArray();
}

void tst_robust_peeruser::twoUsers_data()
{
    QTest::addColumn<QString>("hostUser");
    QTest::addColumn<QString>("clientUser");
    QTest::addColumn<QStringList>("hostArguments");
    QTest::addColumn<QByteArray>("refusedUid");

    const QString root = QStringLiteral("root");
    const QStringList everyUser{QStringLiteral("--serve-other-users")};
    QTest::addRow("root's host serves root's own program") << root << root << QStringList() << QByteArray();
    QTest::addRow("root's host refuses another user's program") << root << other << QStringList() << QByteArray("65534");
    QTest::addRow("a user's host serves that user's own program") << other << other << QStringList() << QByteArray();
    QTest::addRow("a user's host refuses root's program") << other << root << QStringList() << QByteArray("0");
    QTest::addRow("root's host told to serve every user serves another user's program")
        << root << other << everyUser << QByteArray();
    QTest::addRow("a user's host told to serve every user serves root's program") << other << root << everyUser << QByteArray();
}

void tst_robust_peeruser::twoUsers()
{
    QFETCH(QString, hostUser);
    QFETCH(QString, clientUser);
    QFETCH(QStringList, hostArguments);
    QFETCH(QByteArray, refusedUid);
    QVERIFY(startHost(hostUser, hostArguments));

    const QByteArray body = ask(clientUser, command("is_installed"));
    QVERIFY(!body.isEmpty());
    const QByteArray text = decodeBody(body, "cb");
    if (refusedUid.isEmpty()) {
        const QJsonObject answer = QJsonDocument::fromJson(text).object();
        QCOMPARE(answer.value(QStringLiteral("client_version")).toString(), QStringLiteral("0.9.8"));
        QCOMPARE(answer.value(QStringLiteral("task_id")).toString(), QStringLiteral("u"));
    } else {
        // Byte for byte the answer a peer other than 127.0.0.1 gets.
        QCOMPARE(body, "cb('" + refusal.toBase64() + "')");
        // What would end the host reaches nothing: its own user is served after it.
        QCOMPARE(decodeBody(ask(clientUser, command("force_close_pub")), "cb"), refusal);
        QVERIFY(host->state() == QProcess::Running);
        QVERIFY(QJsonDocument::fromJson(decodeBody(ask(hostUser, command("is_installed")), "cb")).isObject());
    }

    endChild(*host);
    const QByteArray log = host->readAllStandardError();
    const QByteArray line = "[LocalServer 300] no support req from:127.0.0.1:";
    if (refusedUid.isEmpty()) {
        QVERIFY2(!log.contains(line), log.constData());
    } else {
        QVERIFY2(log.contains(line), log.constData());
        QVERIFY2(log.contains(QByteArray(", another user's socket (uid " + refusedUid + ")")), log.constData());
    }
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--client") == 0)
        return runClient(quint16(QByteArray(argv[2]).toUInt()), QByteArray(argv[3]));
    tst_robust_peeruser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_robust_peeruser.moc"
