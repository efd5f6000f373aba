// SPDX-License-Identifier: MIT
#include "queryitems_p.h"

#include <cstring>

namespace kyQueryItems {

namespace {

// Returns -1 for a character that is no hex digit, so decode can reject an escape by testing the
// sign.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The characters QUrl keeps as they are in a query, in every mode: unreserved and sub-delimiters.
struct PlainTable
{
    // Indexed by the unsigned byte, so bytes from 0x80 up have entries too, and these stay false.
    bool plain[256] = {};
    constexpr PlainTable()
    {
        for (int c = 'a'; c <= 'z'; ++c)
            plain[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c)
            plain[c] = true;
        for (int c = '0'; c <= '9'; ++c)
            plain[c] = true;
        for (const char *p = "-._~!$'()*+,;:@/?"; *p; ++p)
            plain[static_cast<unsigned char>(*p)] = true;
    }
};
constexpr PlainTable plainTable;

bool plainInQuery(unsigned char c)
{
    return plainTable.plain[c];
}

// Decodes [from, to) into out, or only checks it without out; false when the pass does not cover a
// byte of it.
bool decode(const char *from, const char *to, QByteArray *out)
{
    char *written = nullptr;
    if (out) {
        out->resize(int(to - from));
        written = out->data();
    }
    for (const char *p = from; p < to; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '%') {
            // Measured to the item's end, not the query's: in "%4&1" the escape is cut short and
            // refused, never read across the '&'.
            if (to - p < 3)
                return false;
            const int high = hexValue(p[1]);
            const int low = hexValue(p[2]);
            if (high < 0 || low < 0)
                return false;
            const int byte = high * 16 + low;
            // "%41" gives 4 * 16 + 1 = 65, an 'A', and "%20" passes as a space; "%0A", "%7F" and
            // "%C3" are left to the caller.
            if (byte < 0x20 || byte >= 0x7f)
                return false;
            // Output never outgrows the input, since three bytes become one, so the size set at
            // the start is enough and is trimmed at the end.
            if (written)
                *written++ = char(byte);
            p += 2;
        } else if (plainInQuery(c) || c == '=') {
            // '=' is missing from the table because it ends a name; inside a value it is data, as
            // in "params=YQ==", whose value is "YQ==".
            if (written)
                *written++ = char(c);
        } else {
            return false;
        }
    }
    if (out)
        out->truncate(int(written - out->constData()));
    return true;
}

// The length is compared first, so memcmp stays inside the item and neither "param" nor "params2"
// matches "params".
bool nameIs(const char *from, const char *to, const char *name)
{
    const size_t length = std::strlen(name);
    return size_t(to - from) == length && std::memcmp(from, name, length) == 0;
}

} // namespace

// Results gather in a local and are copied out only once the last item has passed, so a failure
// anywhere leaves the caller's items untouched.
bool readPageItems(const QByteArray &query, PageItems &items)
{
    PageItems found;
    bool haveParams = false;
    bool haveCallback = false;
    const char *p = query.constData();
    const char *const end = p + query.size();
    for (;;) {
        // With an empty query or a trailing '&' the length here is 0: the item is empty, matches
        // no name and ends the loop.
        const char *itemEnd = static_cast<const char *>(std::memchr(p, '&', size_t(end - p)));
        if (!itemEnd)
            itemEnd = end;
        const char *equals = static_cast<const char *>(std::memchr(p, '=', size_t(itemEnd - p)));
        const char *nameEnd = equals ? equals : itemEnd;
        for (const char *n = p; n < nameEnd; ++n) {
            if (!plainInQuery(static_cast<unsigned char>(*n)))
                return false;
        }
        const char *valueBegin = equals ? equals + 1 : itemEnd;
        // Stays null for other names and for repeats, which decode then only checks:
        // "params=a&params=b" keeps "a". The flags, not the contents, mark an item as taken, so an
        // empty first one counts.
        QByteArray *target = nullptr;
        if (!haveParams && nameIs(p, nameEnd, "params")) {
            haveParams = true;
            target = &found.params;
        } else if (!haveCallback && nameIs(p, nameEnd, "callback")) {
            haveCallback = true;
            target = &found.callback;
        }
        // Every value is checked, so that a query the pass cannot read is never half read.
        if (!decode(valueBegin, itemEnd, target))
            return false;
        if (itemEnd == end)
            break;
        p = itemEnd + 1;
    }
    items = found;
    return true;
}

} // namespace kyQueryItems
