// SPDX-License-Identifier: MIT
#include "base64codec_p.h"

#include <QtCore/QRandomGenerator>
#include <QtTest/QTest>

// Both directions must give exactly what Qt's own base64 gives, whatever the page sends.
class tst_base64codec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesAsQtDoes_data();
    void decodesAsQtDoes();
    void agreesWithQtOnGeneratedBytes();
};

namespace {

// Encodes as a caller does: the buffer is sized beforehand by encodedSize and starts
// uninitialised, so the size must cover all that encodeInto writes. The returned end pointer gives
// the real length, to which the buffer is cut.
QByteArray encoded(const QByteArray &data)
{
    QByteArray out(kyBase64::encodedSize(data.size()), Qt::Uninitialized);
    char *end = kyBase64::encodeInto(out.data(), data.constData(), data.size());
    out.truncate(end - out.constData());
    return out;
}

} // namespace

void tst_base64codec::decodesAsQtDoes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addRow("empty") << QByteArray();
    QTest::addRow("padded with two") << QByteArray("YQ==");
    QTest::addRow("padded with one") << QByteArray("YWI=");
    QTest::addRow("unpadded whole quad") << QByteArray("YWJj");
    // The same text as the row above without its padding sign.
    QTest::addRow("missing padding") << QByteArray("YWI");
    QTest::addRow("URL alphabet") << QByteArray("-_-_");
    QTest::addRow("spaces inside") << QByteArray("YW Jj");
    // Padding is no end mark to Qt, which skips characters outside its alphabet and reads on.
    QTest::addRow("padding in the middle") << QByteArray("YQ==YWJj");
    QTest::addRow("three padding bytes") << QByteArray("Y===");
    QTest::addRow("bytes outside the alphabet") << QByteArray("\xff\x80YQ");
    QTest::addRow("a command") << QByteArray("eyJmdW5jdGlvbiI6ImlzX2luc3RhbGxlZCIsInRhc2tfaWQiOjF9");
}

void tst_base64codec::decodesAsQtDoes()
{
    QFETCH(QByteArray, text);
    QCOMPARE(kyBase64::decode(text), QByteArray::fromBase64(text));
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Lengths 0 to 63
// go through all three remainders by 3: none, two or one padding sign.
void tst_base64codec::agreesWithQtOnGeneratedBytes()
{
    // Every length up to a few quads, so that each padding case meets every byte value.
    QRandomGenerator random(19);
    for (int length = 0; length < 64; ++length) {
        for (int round = 0; round < 16; ++round) {
            QByteArray data(length, Qt::Uninitialized);
            for (char &c : data)
                c = char(random.bounded(256));
            const QByteArray text = encoded(data);
            QCOMPARE(text, data.toBase64());
            // The encoder has just been matched against Qt, so a mismatch here points to decode.
            QCOMPARE(kyBase64::decode(text), data);
        }
    }
}

QTEST_GUILESS_MAIN(tst_base64codec)
#include "tst_base64codec.moc"
