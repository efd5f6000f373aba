// SPDX-License-Identifier: MIT
#include "answers_p.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QTest>

#include <limits>

// Answers are written by our own serialiser; it must give exactly the bytes Qt's JSON classes give.
class tst_answers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name ending in _data: that one runs first and
    // fills a table, then the test slot is called once per row and reads the columns by name with
    // QFETCH.
    void serializesLikeQt_data();
    void serializesLikeQt();
    void fixedAnswerWithTaskIdLikeTheMap_data();
    void fixedAnswerWithTaskIdLikeTheMap();
    void integersLeaveWhole_data();
    void integersLeaveWhole();
    void memberText_data();
    void memberText();
    void parseCommandTakesOnlyObjects_data();
    void parseCommandTakesOnlyObjects();
};

// No row holds expected text: serializesLikeQt gets it from Qt at run time, so a new case needs
// only a name and a map.
void tst_answers::serializesLikeQt_data()
{
    QTest::addColumn<QVariantMap>("answer");
    // Puts the value under task_id beside a fixed code, so that a row also covers the comma
    // between members and their sorted order.
    auto row = [](const char *name, const QVariant &value) {
        QTest::addRow("%s", name) << QVariantMap{{QStringLiteral("code"), 0}, {QStringLiteral("task_id"), value}};
    };
    row("a missing value is null", QVariant());
    row("a JSON null", QVariant::fromValue(nullptr));
    row("a small integer", 7);
    row("a negative integer", -5);
    row("a million", 1000000);
    // 2^53 - 1 is 9007199254740991; from 2^53 on, neighbouring integers start to share a double.
    row("the largest integer a double holds exactly", QVariant::fromValue<qlonglong>((qlonglong(1) << 53) - 1));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 5 writes the nearest double here; integersLeaveWhole holds every major to the exact digits.
    row("an integer beyond what a double holds", QVariant::fromValue<qlonglong>((qlonglong(1) << 53) + 1));
#endif
    row("a fraction", 1.5);
    row("a double that is integral", 7.0);
    row("a huge double", 1e20);
    // 1e15 lies below 2^53, about 9.007e15, and the 1e16 of the next row above it, so the two
    // stand on either side of the limit for exact integers.
    row("an integral double Qt 6 writes as an integer", 1e15);
    row("an integral double past 2^53", 1e16);
    row("a tenth", 0.1);
    row("negative zero", -0.0);
    row("a tiny double", 5e-324);
    row("infinity is null", std::numeric_limits<double>::infinity());
    row("true", true);
    row("false", false);
    row("plain text", QStringLiteral("connect is ok."));
    row("quotes, backslash and slash", QStringLiteral("a\"b\\c/d"));
    // U+0000 to U+001F must be escaped in JSON, the U+007F at the end need not be. The leading
    // U+0000 also catches code that takes a string to end at its first zero.
    row("every control character", [] {
        QString s;
        for (char16_t c = 0; c < 0x20; ++c)
            s += QChar(c);
        return QString(s + QChar(0x7f));
    }());
    row("accents and Chinese", QStringLiteral("é 中文 €"));
    // U+1F600 in UTF-8; a QString holds it as two units, D83D and DE00, which belong together when
    // written.
    row("a character beyond the BMP", QString::fromUtf8("\xf0\x9f\x98\x80"));
    row("a lone surrogate", QString(QChar(0xd800)));
    // In this order the halves form no pair; the x shows whether the unit after an unpaired high
    // half is swallowed.
    row("a low surrogate before a high one", QString(QString(QChar(0xdc00)) + QChar(0xd800) + QLatin1Char('x')));
    // Nothing follows the last high half, so a look ahead for its partner must stop at the end of
    // the text.
    row("a high surrogate at the end, after a pair", QString(QString::fromUtf8("a\xf0\x9f\x98\x80") + QChar(0xdbff)));
    row("an empty string", QString(QLatin1String("")));
    // b is given before a, but QVariantMap keeps its keys sorted, so a is written first.
    row("a nested object", QVariantMap{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QVariantList{2, QStringLiteral("x")}}});
    row("a list", QVariantList{1, 2.5, QString()});
    QTest::addRow("the busy answer") << QVariantMap{
        {QStringLiteral("account_name"), QStringLiteral("张伟")}, {QStringLiteral("code"), -1},
        {QStringLiteral("cur_root_path"), QStringLiteral("D:/文档")},
        {QStringLiteral("error"), QStringLiteral("busy, please wait for a moment.")},
        {QStringLiteral("recently_task"), QStringLiteral("log_in")}, {QStringLiteral("task_id"), QStringLiteral("x")}};
    // Sorted by UTF-16 unit, the order is z (7A), é (E9), 中 (4E2D).
    QTest::addRow("keys beyond ASCII") << QVariantMap{{QStringLiteral("é"), 1}, {QStringLiteral("z"), 2}, {QStringLiteral("中"), 3}};
    QTest::addRow("an empty answer") << QVariantMap();
}

void tst_answers::serializesLikeQt()
{
    QFETCH(QVariantMap, answer);
    // The expected bytes come from the Qt the test is built with, so differences between Qt
    // versions need no second table.
    QCOMPARE(kyAnswers::serialize(answer), QJsonDocument(QJsonObject::fromVariantMap(answer)).toJson(QJsonDocument::Compact));
}

// Command and answer are the same text in each row, already compact and with sorted keys, because
// the test compares bytes after a round trip.
void tst_answers::integersLeaveWhole_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");

    // As a command brings them in and an answer echoes them, on both Qt majors.
    QTest::addRow("2^53 + 1") << QByteArray(R"({"task_id":9007199254740993})") << QByteArray(R"({"task_id":9007199254740993})");
    // Doubles of this size are 2 apart, so a detour through one would turn 12345678901234567 into
    // 12345678901234568.
    QTest::addRow("a negative one past -2^53")
        << QByteArray(R"({"task_id":-12345678901234567})") << QByteArray(R"({"task_id":-12345678901234567})");
    // 2^63 - 1: the nearest double is 2^63, which no longer fits a signed 64-bit integer.
    QTest::addRow("the largest 64-bit integer")
        << QByteArray(R"({"task_id":9223372036854775807})") << QByteArray(R"({"task_id":9223372036854775807})");
    QTest::addRow("in a list beside a fraction")
        << QByteArray(R"({"task_id":[12345678901234567,1.5]})") << QByteArray(R"({"task_id":[12345678901234567,1.5]})");
    QTest::addRow("in an object beside text with half a surrogate pair")
        << QByteArray(R"({"task_id":{"a":"\ud800","n":12345678901234567}})")
        << QByteArray(R"({"task_id":{"a":"\ud800","n":12345678901234567}})");
}

void tst_answers::integersLeaveWhole()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    // Parser and serialiser are tested as one: a digit lost in either of them changes the text.
    QCOMPARE(kyAnswers::serialize(kyAnswers::parseCommand(command)), answer);
}

void tst_answers::memberText_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::addRow("an integer is its decimal text") << QByteArray(R"({"v":10})") << QStringLiteral("10");
    QTest::addRow("a fraction keeps its digits") << QByteArray(R"({"v":2.5})") << QStringLiteral("2.5");
    // The leading zero shows that a string is not taken through a number, which would give 9.
    QTest::addRow("a string is itself") << QByteArray(R"({"v":"09"})") << QStringLiteral("09");
    QTest::addRow("null is empty") << QByteArray(R"({"v":null})") << QString();
    // The test looks up v, so this row hands memberText an invalid QVariant, whereas the null row
    // above starts from a member that is there.
    QTest::addRow("a missing value is empty") << QByteArray(R"({"w":1})") << QString();
    QTest::addRow("true is its text") << QByteArray(R"({"v":true})") << QStringLiteral("true");
    QTest::addRow("an object is empty") << QByteArray(R"({"v":{"a":1}})") << QString();
    QTest::addRow("an array is empty") << QByteArray(R"({"v":[1]})") << QString();
}

void tst_answers::memberText()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    const QVariant value = kyAnswers::parseCommand(json).value(QStringLiteral("v"));
    QCOMPARE(kyAnswers::memberText(value), text);
    // memberBytes has to agree with memberText: the same text in UTF-8, and empty in the same
    // cases.
    QCOMPARE(kyAnswers::memberBytes(value), text.toUtf8());
}

// The members column is the size of the parsed map; 0 is how input that is not an object shows.
void tst_answers::parseCommandTakesOnlyObjects_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("members");
    QTest::addRow("an object") << QByteArray(R"({"function":"x","task_id":1})") << 2;
    QTest::addRow("an array") << QByteArray("[1,2]") << 0;
    QTest::addRow("a string") << QByteArray(R"("x")") << 0;
    QTest::addRow("a number") << QByteArray("42") << 0;
    // One stray byte voids the whole command: the member a before it is not kept.
    QTest::addRow("garbage after the object") << QByteArray(R"({"a":1}x)") << 0;
    QTest::addRow("nothing") << QByteArray() << 0;
}

void tst_answers::parseCommandTakesOnlyObjects()
{
    QFETCH(QByteArray, json);
    QFETCH(int, members);
    QCOMPARE(kyAnswers::parseCommand(json).size(), members);
}

void tst_answers::fixedAnswerWithTaskIdLikeTheMap_data()
{
    QTest::addColumn<QVariant>("taskId");
    QTest::addRow("a missing task id") << QVariant();
    QTest::addRow("a JSON null") << QVariant::fromValue(nullptr);
    QTest::addRow("a small integer") << QVariant(7);
    QTest::addRow("a long integer") << QVariant::fromValue<qlonglong>(1234567890123LL);
    // No Qt version guard is needed here, unlike in serializesLikeQt_data: the text to match comes
    // from kyAnswers::serialize, not from Qt.
    QTest::addRow("an integer beyond what a double holds")
        << QVariant::fromValue<qlonglong>((qlonglong(1) << 53) + 1);
    QTest::addRow("a fraction") << QVariant(1.5);
    QTest::addRow("text") << QVariant(QStringLiteral("t-42"));
    QTest::addRow("text with a quote and a new line") << QVariant(QStringLiteral("a\"b\nc"));
    QTest::addRow("text beyond ASCII") << QVariant(QStringLiteral("Zoé 张伟"));
    QTest::addRow("a lone surrogate") << QVariant(QString(QChar(0xd800)));
    QTest::addRow("true") << QVariant(true);
    QTest::addRow("an object") << QVariant(QVariantMap{{QStringLiteral("k"), 1}});
    QTest::addRow("an array") << QVariant(QVariantList{1, 2});
}

// The dispatcher's fixed answers are written as prepared text plus the task id; that must be the
// text the whole map gives, for every member set it uses.
void tst_answers::fixedAnswerWithTaskIdLikeTheMap()
{
    QFETCH(QVariant, taskId);
    // All these keys sort before task_id, so the id is the last member and can be appended to a
    // prepared prefix. A set with a key sorting after task_id would not fit that scheme. The empty
    // set covers an id with no member, and so no comma, before it.
    const QList<QVariantMap> memberSets = {
        {{QStringLiteral("client_version"), QStringLiteral("0.9.8")}, {QStringLiteral("code"), 0},
         {QStringLiteral("error"), QStringLiteral("connect is ok.")}},
        {{QStringLiteral("code"), 0}, {QStringLiteral("data"), QStringLiteral("busy")}},
        {{QStringLiteral("code"), -2}, {QStringLiteral("error"), QStringLiteral("error, invalid commond.")}},
        {},
    };
    for (const QVariantMap &members : memberSets) {
        QVariantMap whole = members;
        whole.insert(QStringLiteral("task_id"), taskId);
        QByteArray text;
        // The text counts only when appendTaskId returns true. On false the caller is left with
        // the whole map, so all that is asked then is that serialising it gives something.
        if (kyAnswers::appendTaskId(text, kyAnswers::prefixOf(members), taskId))
            QCOMPARE(text, kyAnswers::serialize(whole));
        else
            QVERIFY(!kyAnswers::serialize(whole).isEmpty());
    }
}

QTEST_GUILESS_MAIN(tst_answers)
#include "tst_answers.moc"
