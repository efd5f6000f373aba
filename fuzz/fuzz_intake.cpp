// A query string into intake: the input becomes the target of a GET request line from 127.0.0.1, sent
// to the listener that feeds the command server. Only bytes a request line cannot carry at all are
// escaped; everything else (raw UTF-8 or not, '#', stray '%' and '&') reaches the server as sent.
#include "commandrig.h"
#include "fuzzruntime.h"

#include <QtCore/QHash>

#include <cstdint>

namespace {

QByteArray requestTarget(const std::uint8_t *data, std::size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray target("/?");
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (c <= 0x20 || c == 0x7f) {
            target += '%';
            target += hex[c >> 4];
            target += hex[c & 15];
        } else {
            target += char(c);
        }
    }
    return target;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static kyFuzz::CommandRig rig;
    const QByteArray request = "GET " + requestTarget(data, size) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const bool hostHolds = qHashBits(data, size, 0) % 4 == 0;
    const QByteArray raw = rig.exchange(request, hostHolds);
    if (!raw.isEmpty() && kyFuzz::isPlainRefusal(kyFuzz::checkedAnswerText(raw, true)))
        kyFuzz::fail("a loopback GET was refused", raw.left(512));
    return 0;
}
