// SPDX-License-Identifier: MIT
#include "httpclient.h"
#include "servedlistener.h"
#include "statusreasons.h"

#include <QtTest/QtTest>

namespace {

// Pins the reason phrase for each status code, both in the global statusReasons table and on the
// wire. The list kReasons feeds the rows of the status line test and the expected hash, so a
// phrase is written down once. One listener, made in initTestCase, answers with whatever code
// m_nextCode holds; answerForStatus sets that code and performs one exchange. initTestCase also
// has to see the table empty, so no listener may be created before it.
struct Reason
{
    int code;
    const char *phrase;
};

// The phrases pages and tools have always seen from this server, spelling included.
const Reason kReasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Moved Temporarily"},
    {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Time-out"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Request Entity Too Large"}, {414, "Request-URI Too Large"}, {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I\"m a teapot"},
    {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
    {425, "Unordered Collection"}, {426, "Upgrade Required"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Time-out"}, {505, "HTTP Version not supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {509, "Bandwidth Limit Exceeded"},
    {510, "Not Extended"},
};

// A code listed twice would keep its last phrase and leave the hash smaller than the list.
QHash<int, QString> expectedTable()
{
    QHash<int, QString> table;
    for (const Reason &r : kReasons)
        table.insert(r.code, QString::fromLatin1(r.phrase));
    return table;
}

} // namespace

class tst_StatusReasons : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusLine_data();
    void statusLine();
    void teapotPhraseIsTwelveCharacters();
    void moreListenersLeaveTheTableAsItWas();

private:
    QByteArray answerForStatus(int code);

    std::unique_ptr<ServedListener> m_listener;
    // Read by the listener's handler when a request arrives, not when the handler is made, so one
    // listener can serve all rows.
    int m_nextCode = 0;
};

void tst_StatusReasons::initTestCase()
{
    // Nothing fills the table before the first listener exists.
    QVERIFY(statusReasons.isEmpty());
    m_listener.reset(new ServedListener([this](QHttpRequest *, QHttpResponse *response) {
        response->writeHead(m_nextCode);
        response->end();
    }));
    QVERIFY(m_listener->listen());
}

void tst_StatusReasons::statusLine_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("line");

    for (const Reason &r : kReasons)
        QTest::addRow("%d is sent as \"%s\"", r.code, r.phrase)
            << r.code << "HTTP/1.1 " + QByteArray::number(r.code) + ' ' + QByteArray(r.phrase) + "\r\n";

    // No fallback by class: a code without a row ends the line right after its space.
    for (int code : {306, 308, 419, 420, 421, 427, 508, 511, 0})
        QTest::addRow("%d has no phrase", code) << code << "HTTP/1.1 " + QByteArray::number(code) + " \r\n";
}

void tst_StatusReasons::statusLine()
{
    QFETCH(int, code);
    QFETCH(QByteArray, line);

    const QByteArray answer = answerForStatus(code);
    // A prefix match, since headers follow the status line.
    QVERIFY2(answer.startsWith(line), answer.constData());
    // "HTTP/1.1 " takes nine characters, so the search from 9 finds the blank after the code. For
    // 404 that is index 12, and the rest from 13 is "Not Found" with its line end. A code without
    // a row gives an empty value, leaving the bare line end on both sides.
    QCOMPARE(statusReasons.value(code).toLatin1() + "\r\n", line.mid(line.indexOf(' ', 9) + 1));
}

void tst_StatusReasons::teapotPhraseIsTwelveCharacters()
{
    const QString phrase = statusReasons.value(418);
    // The backslash in the source is an escape and not part of the phrase; sent literally it would
    // make 13.
    QCOMPARE(phrase.size(), 12);
    QCOMPARE(phrase.at(1), QChar(u'"'));
    QCOMPARE(phrase, QStringLiteral("I\"m a teapot"));
}

void tst_StatusReasons::moreListenersLeaveTheTableAsItWas()
{
    // A copy, so changes made by constructing or destroying further servers would show.
    const QHash<int, QString> before = statusReasons;
    {
        QHttpServer second;
        QHttpServer third;
    }
    QCOMPARE(statusReasons, before);
    QCOMPARE(statusReasons, expectedTable());
    // The fixed size catches a row dropped from both the table and the list, which the comparison
    // above would let through.
    QCOMPARE(statusReasons.size(), 52);
}

QByteArray tst_StatusReasons::answerForStatus(int code)
{
    // Must be set before the exchange, during which the handler reads it.
    m_nextCode = code;
    return exchange(m_listener->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

QTEST_GUILESS_MAIN(tst_StatusReasons)
#include "tst_statusreasons.moc"
