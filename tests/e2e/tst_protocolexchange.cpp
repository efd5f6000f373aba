// SPDX-License-Identifier: MIT
// docs/protocol.md shows exchanges byte for byte: each one, sent to the reference host, must come back
// as the page shows it (but for the Date header's value), and each base64 it quotes must be its text's.
#include "childprocess.h"
#include "httpclient.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

#include <memory>

namespace {

// shellBlocks() looks for this heading as plain text. If the page words it differently, no block
// is found and exchangeComesBackAsShown_data() fails for want of a GET and a POST.
const QByteArray sectionHeading = "### One exchange, byte for byte";

// The sh blocks of the section, each as its lines.
QList<QByteArrayList> shellBlocks()
{
    QFile page(QStringLiteral(KY_PROTOCOL_PAGE));
    if (!page.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = page.readAll();
    const int start = text.indexOf(sectionHeading);
    if (start < 0)
        return {};
    // "\n## " does not match a "### " heading, which has a third # where the space must be, so
    // deeper headings stay in the section. With no later "## " the section runs to the end of the
    // page.
    const int end = text.indexOf("\n## ", start);
    const QByteArrayList lines = text.mid(start, end < 0 ? -1 : end - start).split('\n');
    QList<QByteArrayList> blocks;
    bool inside = false;
    for (const QByteArray &line : lines) {
        // Fences are compared as whole lines. A block fenced for another language opens nothing,
        // and its lines fall through all three branches.
        if (!inside && line == "```sh") {
            inside = true;
            blocks.append(QByteArrayList());
        } else if (inside && line == "```") {
            inside = false;
        } else if (inside) {
            blocks.last().append(line);
        }
    }
    return blocks;
}

// The request curl sends for `curl -si URL` or `curl -si --data-binary BODY URL`, and the answer the
// page shows after it: header lines ending in CR LF, a blank line, the body without a newline.
struct Exchange
{
    QByteArray request;
    QByteArray answer;
    // Stays 0 when the command could not be read, which is how exchangeComesBackAsShown_data()
    // notices it.
    quint16 port = 0;
};

Exchange exchangeOf(const QByteArray &command, const QByteArrayList &shown)
{
    // Captures the body, the port and the path, in that order. The body may hold no white space,
    // and any further curl option makes the match fail.
    static const QRegularExpression curl(
        QStringLiteral("^\\$ curl -si (?:--data-binary (\\S+) )?'?http://127\\.0\\.0\\.1:(\\d+)(/[^' ]*)'?$"));
    const QRegularExpressionMatch match = curl.match(QString::fromUtf8(command));
    Exchange exchange;
    if (!match.hasMatch())
        return exchange;
    exchange.port = quint16(match.captured(2).toUInt());
    const QByteArray body = match.captured(1).toUtf8();
    const QByteArray host = "Host: 127.0.0.1:" + match.captured(2).toUtf8() + "\r\n";
    // The body group is optional and reads as empty when absent, so a command without
    // --data-binary becomes a GET.
    if (body.isEmpty()) {
        exchange.request = "GET " + match.captured(3).toUtf8() + " HTTP/1.1\r\n" + host + "Accept: */*\r\n\r\n";
    } else {
        exchange.request = "POST " + match.captured(3).toUtf8() + " HTTP/1.1\r\n" + host
            + "Accept: */*\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n" + body;
    }
    // The first empty line parts header from body: "HTTP/1.1 200 OK", "A: b", "", "x" gives blank
    // = 2 and the answer "HTTP/1.1 200 OK\r\nA: b\r\n\r\nx".
    const int blank = int(shown.indexOf(QByteArray()));
    exchange.answer = shown.mid(0, blank).join("\r\n") + "\r\n\r\n" + shown.mid(blank + 1).join('\n');
    return exchange;
}

// Puts the Date line of `from` in place of the answer's, so that the rest can be compared whole.
// Latin-1 maps each byte to one character and back, which leaves UTF-8 in the body as it was.
QByteArray withDateOf(const QByteArray &answer, const QByteArray &from)
{
    static const QRegularExpression date(QStringLiteral("\r\nDate: [^\r]*\r\n"));
    const QRegularExpressionMatch shown = date.match(QString::fromLatin1(from));
    QString text = QString::fromLatin1(answer);
    if (shown.hasMatch())
        text.replace(date, shown.captured(0));
    return text.toLatin1();
}

} // namespace

class tst_protocolexchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void quotedBase64IsTheTextsOwn_data();
    void quotedBase64IsTheTextsOwn();
    void exchangeComesBackAsShown_data();
    void exchangeComesBackAsShown();

private:
    bool startHost(quint16 expectedPort);

    std::unique_ptr<QProcess> host;
};

// Succeeds only if the host's whole output so far, trimmed, is the one line naming the expected
// port.
bool tst_protocolexchange::startHost(quint16 expectedPort)
{
    host = std::make_unique<QProcess>();
    host->start(QStringLiteral(KY_HOST_BINARY), referenceHostArguments());
    if (!host->waitForStarted())
        return false;
    QByteArray out;
    const bool listening = QTest::qWaitFor(
        [&] {
            // The line may arrive in pieces, so output is gathered over the polls. A host that
            // exits early ends the wait at once instead of using up the 15 seconds.
            out += host->readAllStandardOutput();
            return out.contains('\n') || host->state() == QProcess::NotRunning;
        },
        15000);
    // Alone on its loopback (the test runs in a network namespace of its own), the host takes the port
    // the page shows.
    return listening && out.trimmed() == "listening on 127.0.0.1:" + QByteArray::number(expectedPort);
}

// QtTest calls this after each data row, failed ones included, so the next row can have the port
// again.
void tst_protocolexchange::cleanup()
{
    if (host)
        endChild(*host);
    host.reset();
}

void tst_protocolexchange::quotedBase64IsTheTextsOwn_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("quoted");
    // From `$ printf '%s' 'abc' | base64 -w0` this captures abc, and the next line must then be
    // YWJj. With -w0 base64 does not wrap, so one line holds it whole.
    static const QRegularExpression printf(QStringLiteral("^\\$ printf '%s' '(.*)' \\| base64 -w0$"));
    for (const QByteArrayList &block : shellBlocks()) {
        // Stops one line early because the row reads line i + 1; written as a sum, the test also
        // holds for an empty block.
        for (int i = 0; i + 1 < block.size(); ++i) {
            const QRegularExpressionMatch match = printf.match(QString::fromUtf8(block.at(i)));
            if (match.hasMatch())
                QTest::addRow("the base64 of %s", qPrintable(match.captured(1)))
                    << match.captured(1).toUtf8() << block.at(i + 1);
        }
    }
}

void tst_protocolexchange::quotedBase64IsTheTextsOwn()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, quoted);
    QCOMPARE(quoted, text.toBase64());
}

void tst_protocolexchange::exchangeComesBackAsShown_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<quint16>("port");
    // The counts number the rows, as in "GET 2", and let the last check fail when the page has
    // lost either kind of exchange.
    int gets = 0;
    int posts = 0;
    for (const QByteArrayList &block : shellBlocks()) {
        for (int i = 0; i < block.size(); ++i) {
            if (!block.at(i).startsWith("$ curl "))
                continue;
            int next = i + 1;
            while (next < block.size() && !block.at(next).startsWith("$ "))
                ++next;
            const Exchange exchange = exchangeOf(block.at(i), block.mid(i + 1, next - i - 1));
            // A curl line that exchangeOf() cannot read fails the test here rather than dropping
            // out of it unnoticed.
            QVERIFY2(exchange.port != 0, block.at(i).constData());
            const bool isGet = exchange.request.startsWith("GET ");
            (isGet ? gets : posts) += 1;
            QTest::addRow("%s %d comes back as the page shows it", isGet ? "GET" : "POST", isGet ? gets : posts)
                << exchange.request << exchange.answer << exchange.port;
        }
    }
    QVERIFY2(gets > 0 && posts > 0, "the protocol page shows no GET or no POST exchange");
}

void tst_protocolexchange::exchangeComesBackAsShown()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(quint16, port);
    // The port is also written in the request's Host header, so a host on another port could not
    // stand in.
    QVERIFY(startHost(port));
    QCOMPARE(withDateOf(exchange(port, request), answer), answer);
}

QTEST_GUILESS_MAIN(tst_protocolexchange)
#include "tst_protocolexchange.moc"
