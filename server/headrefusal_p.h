// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: the refusals intake makes on a request's head alone.

#include "qhttpserver.h"

#include <QtCore/QStringList>

class QHttpRequest;

namespace kyHeadRefusal {

// Whether intake refuses the request whatever its body holds: a peer other than 127.0.0.1, a peer's
// socket of another user (when peerUserChecked), a Host that does not name us, an origin off the host's
// list (allowedKeys, when originListSet). Asked when the head is complete, so that such a body is
// dropped as it arrives; intake makes the same tests again when the message is complete, and writes the
// refusal and its log line then.
bool refused(const QHttpRequest &req, bool peerUserChecked, bool originListSet, const QStringList &allowedKeys);

// What a listener of the command server asks of a body: intake reads the body of a POST it serves and
// no other, so every other body is dropped as it arrives. It reads the host's settings as they are when
// each head completes; all three must outlive the listener.
QHttpServer::BodyWanted bodyWanted(const bool &peerUserChecked, const QStringList &originList,
                                   const QStringList &originKeys);

} // namespace kyHeadRefusal
