// SPDX-License-Identifier: MIT
// Compiled with the declarations of kyLog and kyUtils the library is built with. The numbers end up as
// text in the object file, where the build reads them into the header that checks a host against them.
#if defined(__GNUC__)
// offsetof on a class with virtual functions still gives the place the library reads.
#  pragma GCC diagnostic ignored "-Winvalid-offsetof"
// A host's printf format attribute on kyLog::log is no part of its type.
#  pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

#include "kylog.h"
#include "kyutils.h"

#include "kylocalserve_host_probe.h"

namespace {

using namespace kylocalserve_host_probe;

constexpr std::size_t values[] = {
    std::is_polymorphic<kyUtils>::value,
    accountNameMember<kyUtils>::offset,
    curRootPathMember<kyUtils>::offset,
    pathWatchMember<kyUtils>::offset,
    std::is_polymorphic<kyPathWatch>::value,
    pathMember<kyPathWatch>::offset,
    changedMember<kyPathWatch>::offset,
    mutexMember<kyPathWatch>::offset,
    std::is_same<LOG_PRIORITY, int>::value,
};

constexpr char digit(std::size_t index, std::size_t place)
{
    return char('0' + values[index] / place % 10);
}

} // namespace

#define KYLOCALSERVE_LAYOUT_VALUE(i) digit(i, 10000), digit(i, 1000), digit(i, 100), digit(i, 10), digit(i, 1)

// External, so that no compiler drops it.
extern const char kylocalserveHostLayout[];
const char kylocalserveHostLayout[] = {
    'K', 'Y', 'H', 'O', 'S', 'T', 'L', 'A', 'Y', 'O', 'U', 'T', '[',
    KYLOCALSERVE_LAYOUT_VALUE(0), ',', KYLOCALSERVE_LAYOUT_VALUE(1), ',', KYLOCALSERVE_LAYOUT_VALUE(2), ',',
    KYLOCALSERVE_LAYOUT_VALUE(3), ',', KYLOCALSERVE_LAYOUT_VALUE(4), ',', KYLOCALSERVE_LAYOUT_VALUE(5), ',',
    KYLOCALSERVE_LAYOUT_VALUE(6), ',', KYLOCALSERVE_LAYOUT_VALUE(7), ',', KYLOCALSERVE_LAYOUT_VALUE(8), ']', '\0'};
