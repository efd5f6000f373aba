// SPDX-License-Identifier: MIT
#include "heapusage.h"

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define KY_HAVE_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#  define KY_HAVE_ASAN 1
#endif

#if defined(KY_HAVE_ASAN)
// Declared here: gcc does not ship the sanitizer's allocator header.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

std::size_t heapInUse()
{
#if defined(KY_HAVE_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    return mallinfo2().uordblks;
#elif defined(__GLIBC__)
    // Before glibc 2.33 only mallinfo(), whose int fields wrap past 2 GiB: far above any test's heap.
    return static_cast<unsigned int>(mallinfo().uordblks);
#else
    return 0;
#endif
}
