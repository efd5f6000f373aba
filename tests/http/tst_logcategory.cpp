// SPDX-License-Identifier: MIT
// The connection's debug line goes to Qt's debug channel through a category of the library's own, so a
// host can switch it off and keep its own debug output, or the other way round.
#include "listenerwithclient.h"

#include <QtCore/QLoggingCategory>
#include <QtTest/QtTest>

#include <utility>

namespace {

struct Message
{
    QtMsgType type;
    // A copy, because the log context holds only a raw pointer that need not outlive the handler's
    // call.
    QByteArray category;
    QString text;
};

// At namespace scope because a Qt message handler is a plain function pointer and can carry no
// state of its own.
QList<Message> caught;

void catchMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    caught.append({type, QByteArray(context.category), text});
}

} // namespace

class tst_LogCategory : public QObject, protected ListenerWithClient
{
    Q_OBJECT

private slots:
    void cleanup();

    void connectionLine_data();
    void connectionLine();
};

void tst_LogCategory::cleanup()
{
    closeClientAndListener();
    // The rules are global to the process. An empty string drops those of this row, so they do not
    // reach the next one.
    QLoggingCategory::setFilterRules(QString());
}

void tst_LogCategory::connectionLine_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("libraryLine");
    QTest::addColumn<bool>("hostLine");

    QTest::addRow("without rules both lines are written") << QString() << true << true;
    QTest::addRow("kylocalserve.http.debug=false silences the library's line, the host's stays")
        << QStringLiteral("kylocalserve.http.debug=false") << false << true;
    QTest::addRow("default.debug=false silences the host's line, the library's stays")
        << QStringLiteral("default.debug=false") << true << false;
    QTest::addRow("*.debug=false silences both") << QStringLiteral("*.debug=false") << false << false;
    QTest::addRow("kylocalserve.*.debug=false names the library's categories")
        << QStringLiteral("kylocalserve.*.debug=false") << false << true;
}

void tst_LogCategory::connectionLine()
{
    QFETCH(QString, rules);
    QFETCH(bool, libraryLine);
    QFETCH(bool, hostLine);

    // Set before the listener accepts anything, so that the connection's line is already judged by
    // this row's rules.
    QLoggingCategory::setFilterRules(rules);
    caught.clear();
    // No checking macro may stand between here and the handler's return to its predecessor: each
    // leaves the function on failure and would leave catchMessage installed.
    const QtMessageHandler previous = qInstallMessageHandler(catchMessage);
    const bool connected = listenAndConnect();
    // The wait runs the event loop, in which the connection is accepted. It must end while the
    // handler still catches, or the library's line would be missed.
    const bool accepted = connected && QTest::qWaitFor([this] { return m_listener->connections().size() == 1; });
    qDebug("the host's own line");
    qInstallMessageHandler(previous);
    QVERIFY(accepted);

    const QString expected = QStringLiteral("Got new connection QHostAddress(\"127.0.0.1\") %1").arg(m_client->socket().localPort());
    QList<Message> library, host;
    for (const Message &m : std::as_const(caught)) {
        // Text, type and category must all match. Anything else fails the row, so an extra or
        // misfiled line cannot pass unnoticed.
        if (m.text == expected && m.type == QtDebugMsg && m.category == "kylocalserve.http")
            library.append(m);
        else if (m.text == QLatin1String("the host's own line") && m.category == "default")
            host.append(m);
        else
            QFAIL(qPrintable(QStringLiteral("unexpected message [%1] %2").arg(QString::fromLatin1(m.category), m.text)));
    }
    // For "default.debug=false" this asks for one library line and no host line.
    QCOMPARE(library.size(), libraryLine ? 1 : 0);
    QCOMPARE(host.size(), hostLine ? 1 : 0);
}

int main(int argc, char **argv)
{
    // Rules from the environment outrank those each row sets.
    qunsetenv("QT_LOGGING_RULES");
    QCoreApplication app(argc, argv);
    tst_LogCategory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logcategory.moc"
