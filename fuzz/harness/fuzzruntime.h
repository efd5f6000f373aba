// SPDX-License-Identifier: MIT
#pragma once
// What every fuzz target shares: one Qt application for the whole run, silent logs, and event pumps
// that are bounded so that a stuck state ends the run as a finding instead of hanging it.
#include <QtCore/QByteArray>

#include <functional>

namespace kyFuzz {

// Turns the event loop, including deferred deletions, until done() holds. False when it did not hold
// within the bound.
bool pumpUntil(const std::function<bool()> &done, int maxMs = 5000);

// A few turns with nothing to wait for, so that queued work and deletions settle.
void settle(int turns = 4);

// A finding: prints why and aborts, which libFuzzer records as a crash with the input.
[[noreturn]] void fail(const char *what, const QByteArray &detail = QByteArray());

} // namespace kyFuzz
