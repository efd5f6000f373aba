// SPDX-License-Identifier: MIT
#include "kylocalserve.h"

// Defines the special members out of line, so hosts link to them.
kylocalserve::kylocalserve() = default;
kylocalserve::~kylocalserve() = default;
kylocalserve::kylocalserve(const kylocalserve &) = default;
kylocalserve &kylocalserve::operator=(const kylocalserve &) = default;
