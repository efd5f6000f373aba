// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>

// Bytes of heap in use now, from the sanitizer's allocator when there is one, else from malloc.
std::size_t heapInUse();
