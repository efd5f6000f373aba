// SPDX-License-Identifier: MIT
#pragma once
#include "kylocalserve_export.h"

// The library's namesake. It has no members; hosts that link by class name find it exported.
class KYLOCALSERVE_EXPORT kylocalserve
{
public:
    kylocalserve();
    ~kylocalserve();
    kylocalserve(const kylocalserve &);
    kylocalserve &operator=(const kylocalserve &);
};
