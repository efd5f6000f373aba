// SPDX-License-Identifier: MIT
#include "bodybudget_p.h"

#include <atomic>

namespace {

// Plain integers, constant-initialised: nothing to construct when the library loads, nothing to
// destroy in the wrong order when it unloads. Atomic because a host may serve from more than one thread.
std::atomic<qint64> heldBytes{0};
std::atomic<qint64> boundBytes{kyBodyBudget::kMaxHeldBodyBytes};

} // namespace

namespace kyBodyBudget {

bool take(qint64 size)
{
    const qint64 limit = boundBytes.load(std::memory_order_relaxed);
    qint64 now = heldBytes.load(std::memory_order_relaxed);
    do {
        if (size > limit - now)
            return false;
    } while (!heldBytes.compare_exchange_weak(now, now + size, std::memory_order_relaxed));
    return true;
}

void give(qint64 size)
{
    heldBytes.fetch_sub(size, std::memory_order_relaxed);
}

qint64 held()
{
    return heldBytes.load(std::memory_order_relaxed);
}

qint64 bound()
{
    return boundBytes.load(std::memory_order_relaxed);
}

void setBound(qint64 bytes)
{
    boundBytes.store(bytes, std::memory_order_relaxed);
}

} // namespace kyBodyBudget
