// SPDX-License-Identifier: MIT
// The reference host's log lines: nothing a page sends can start a line of its own, and no line passes
// the log's bound.
#include "logline.h"

#include <QtTest/QTest>

namespace {

// Its length is built into the cut tests: the bounds of 31 and the literal 20 in the million-byte
// row assume it, so a longer or shorter prefix moves the cut points.
const QByteArray prefix = "[ReferenceHost 600] ";

// The escapes read back: what a reader of the log would do to learn what was sent.
QByteArray unescaped(const QByteArray &text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        // A backslash with nothing after it is kept as it stands, so the read at i + 1 below stays
        // inside the text.
        if (text.at(i) != '\\' || i + 1 == text.size()) {
            out += text.at(i);
            continue;
        }
        const char kind = text.at(++i);
        if (kind == 'n')
            out += '\n';
        else if (kind == 'r')
            out += '\r';
        else if (kind == 't')
            out += '\t';
        else if (kind == 'x') {
            // Exactly two hex digits are taken, however many follow: in a\x00b the b is text
            // again, though it is a hex digit too.
            out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            // Leaves i on the second digit; the loop's own step then moves past it.
            i += 2;
        } else
            out += kind;
    }
    return out;
}

} // namespace

// Qt Test runs each test once per row of the function of the same name ending in _data.
class tst_hostlogline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escapesWhatCouldMakeALine_data();
    void escapesWhatCouldMakeALine();
    void cutsALineToTheBound_data();
    void cutsALineToTheBound();
};

void tst_hostlogline::escapesWhatCouldMakeALine_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("written");
    QTest::addRow("a newline and a forged line after it stay on the one line")
        << QByteArray("signed in: ann\n[LocalServer 300] no support req from origin:http://forged.example")
        << QByteArray("signed in: ann\\n[LocalServer 300] no support req from origin:http://forged.example");
    QTest::addRow("a carriage return, which would send the cursor back over the line")
        << QByteArray("signed in: ann\rroot") << QByteArray("signed in: ann\\rroot");
    QTest::addRow("a tab") << QByteArray("a\tb") << QByteArray("a\\tb");
    QTest::addRow("a terminal's escape sequence and DEL, each by its code")
        << QByteArray("a\x1b[2Jb\x7f") << QByteArray("a\\x1b[2Jb\\x7f");
    QTest::addRow("every other control character, by its code")
        << QByteArray("\x01\x08\x0b\x0c\x1f", 5) << QByteArray("\\x01\\x08\\x0b\\x0c\\x1f");
    // The explicit length 3 is needed: without it QByteArray would stop at the zero byte and hold
    // only the a.
    QTest::addRow("a zero byte a sink is given") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
    QTest::addRow("a backslash is doubled, so that a sent \\n is told from a newline")
        << QByteArray("C:\\new\\n") << QByteArray("C:\\\\new\\\\n");
    QTest::addRow("text beyond ASCII goes as it is") << QByteArray("Zoé 张伟") << QByteArray("Zoé 张伟");
}

void tst_hostlogline::escapesWhatCouldMakeALine()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, written);
    // 1024 is far above the longest row, so nothing is cut and only the escaping shows.
    const QByteArray line = logLine(prefix, message, 1024);
    QCOMPARE(line, prefix + written + '\n');
    // Bytes of UTF-8 text are 0x80 and up, negative where char is signed; without the cast they
    // would fail the comparison with 0x20.
    for (const char c : line.left(line.size() - 1))
        QVERIFY2(uchar(c) >= 0x20 && uchar(c) != 0x7f, line.constData());
    // The way back matters as well: two different messages must not end up as the same written
    // text.
    QCOMPARE(unescaped(written), message);
}

void tst_hostlogline::cutsALineToTheBound_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QByteArray>("written");
    // The prefix is 20 bytes; with the newline, a bound of 31 leaves 10 for the message.
    QTest::addRow("a line exactly at the bound is kept whole")
        << QByteArray("0123456789") << qint64(31) << QByteArray("0123456789");
    // The marker takes 6 of the 10 bytes left for the message, so 4 bytes of text remain.
    QTest::addRow("a line one byte past the bound is cut and marked")
        << QByteArray("0123456789A") << qint64(31) << QByteArray("0123\\[cut]");
    QTest::addRow("a line of a million bytes is cut and marked")
        << QByteArray(1000000, 'x') << qint64(2048) << QByteArray(2048 - 20 - 6 - 1, 'x') + "\\[cut]";
    // The message is 11 bytes, as each Chinese character takes 3. Of the 4 bytes before the marker
    // the fourth would be the first byte of 张, so it is dropped and the line ends at 30 bytes, not
    // 31.
    QTest::addRow("a cut leaves no half of a character")
        << QByteArray("012张伟89") << qint64(31) << QByteArray("012\\[cut]");
    QTest::addRow("a cut leaves no half of an escape")
        << QByteArray("0123\n56789A") << qint64(31) << QByteArray("0123\\[cut]");
    // The bound counts escaped bytes: the message is 10 bytes as sent and would fit, but 11 once
    // its newline is written as two.
    QTest::addRow("an escape that fits stays before the marker")
        << QByteArray("01\n567890A") << qint64(31) << QByteArray("01\\n\\[cut]");
    // Nine bytes of the prefix and the newline, with no marker; the empty written column is not
    // compared.
    QTest::addRow("a bound smaller than the prefix keeps what fits of it")
        << QByteArray("0123456789") << qint64(10) << QByteArray();
}

void tst_hostlogline::cutsALineToTheBound()
{
    QFETCH(QByteArray, message);
    QFETCH(qint64, maxBytes);
    QFETCH(QByteArray, written);
    const QByteArray line = logLine(prefix, message, maxBytes);
    QVERIFY(line.size() <= maxBytes);
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    if (maxBytes > prefix.size())
        QCOMPARE(line, prefix + written + '\n');
    else
        QCOMPARE(line, prefix.left(int(maxBytes - 1)) + '\n');
}

QTEST_APPLESS_MAIN(tst_hostlogline)
#include "tst_hostlogline.moc"
