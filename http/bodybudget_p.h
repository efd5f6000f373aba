// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: the bound on the request bodies all connections hold together.

#include <QtCore/QtGlobal>

namespace kyBodyBudget {

// Eight bodies of the largest size a request may have. A page's commands are a few hundred bytes and
// the host serves one at a time, so no page comes near it; without it, partial bodies on a few hundred
// connections take gigabytes of the host's memory.
inline constexpr qint64 kMaxHeldBodyBytes = 64 * 1024 * 1024;

// Takes size bytes of the bound for a body piece about to be stored; false, and nothing taken, when
// the bodies held would pass it.
bool take(qint64 size);
// Gives back the bytes of a body that is gone.
void give(qint64 size);

// What is held now, and the bound in force (kMaxHeldBodyBytes unless a test set another).
qint64 held();
qint64 bound();
void setBound(qint64 bytes);

} // namespace kyBodyBudget
