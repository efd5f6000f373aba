// SPDX-License-Identifier: MIT
#include "base64codec_p.h"

#include <array>

namespace {

// Translates both ways between bytes and base64 text through one alphabet, which the encoder
// indexes directly and the decoder reads through a reverse table derived from it. Decoding builds
// its result group by group and drops it for Qt's decoder at the first byte that doesn't fit.
// Encoding writes straight into the caller's buffer, which must already have room.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's value in the alphabet, -1 for a byte outside it. Built by the compiler: nothing to
// construct or destroy at load and unload.
constexpr std::array<signed char, 256> valueTable()
{
    std::array<signed char, 256> table{};
    // Zero is the value of 'A', so the table's zero initialisation can't mark foreign bytes.
    for (auto &value : table)
        value = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}
constexpr std::array<signed char, 256> values = valueTable();

} // namespace

namespace kyBase64 {

QByteArray decode(const QByteArray &text)
{
    const qsizetype size = text.size();
    if (size == 0 || size % 4 != 0)
        return QByteArray::fromBase64(text);
    const auto *in = reinterpret_cast<const unsigned char *>(text.constData());
    // Reading two bytes from the end needs the size check above. "TQ==" has padding 2, giving 4 /
    // 4 * 3 - 2 = 1 byte.
    const int padding = in[size - 1] != '=' ? 0 : in[size - 2] != '=' ? 1 : 2;
    QByteArray out(size / 4 * 3 - padding, Qt::Uninitialized);
    auto *to = reinterpret_cast<unsigned char *>(out.data());
    for (qsizetype i = 0; i < size; i += 4) {
        const bool last = i + 4 == size;
        const int a = values[in[i]];
        const int b = values[in[i + 1]];
        const int c = last && padding == 2 ? 0 : values[in[i + 2]];
        const int d = last && padding >= 1 ? 0 : values[in[i + 3]];
        // A single -1 makes the OR negative. '=' is outside the alphabet too, so one anywhere but
        // in the counted padding lands here.
        if ((a | b | c | d) < 0)
            return QByteArray::fromBase64(text);
        const unsigned quad = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
        *to++ = static_cast<unsigned char>(quad >> 16);
        if (!last || padding < 2)
            *to++ = static_cast<unsigned char>(quad >> 8);
        if (!last || padding < 1)
            *to++ = static_cast<unsigned char>(quad);
    }
    return out;
}

char *encodeInto(char *out, const char *data, qsizetype length)
{
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    qsizetype i = 0;
    for (; i + 2 < length; i += 3) {
        const unsigned triple = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        *out++ = alphabet[triple >> 18];
        *out++ = alphabet[(triple >> 12) & 63];
        *out++ = alphabet[(triple >> 6) & 63];
        *out++ = alphabet[triple & 63];
    }
    // One or two bytes remain: the single byte 77 gives 19, 16 and two pads, "TQ==".
    if (i < length) {
        const bool two = i + 1 < length;
        const unsigned triple = unsigned(in[i]) << 16 | (two ? unsigned(in[i + 1]) << 8 : 0u);
        *out++ = alphabet[triple >> 18];
        *out++ = alphabet[(triple >> 12) & 63];
        *out++ = two ? alphabet[(triple >> 6) & 63] : '=';
        *out++ = '=';
    }
    // No terminating null is written.
    return out;
}

} // namespace kyBase64
