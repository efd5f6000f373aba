// SPDX-License-Identifier: MIT
// A system without a way, known to the library, to ask who owns a connection's far end.
#include "peeruser_p.h"

namespace kyPeerUser {

Lookup::~Lookup() = default;

bool Lookup::asksAtAccept()
{
    return false;
}

Verdict Lookup::ownerOfPeer(const Endpoints &)
{
    return {Owner::Unknown, "its user cannot be told: this system gives the library no way to ask"};
}

} // namespace kyPeerUser
