// SPDX-License-Identifier: MIT
// The decisions on a peer's owner, apart from the system calls that gather what they decide on.
#include "peeruser_p.h"

#include <QtCore/QStringBuilder>
#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QHostAddress>

namespace kyPeerUser {

namespace {

Verdict cannotTell(const QByteArray &why)
{
    return {Owner::Unknown, "its user cannot be told: " + why};
}

} // namespace

bool endpointsOf(const QAbstractSocket &socket, Endpoints *ends)
{
    bool peerIsIPv4 = false;
    bool localIsIPv4 = false;
    ends->peerAddress = socket.peerAddress().toIPv4Address(&peerIsIPv4);
    ends->peerPort = socket.peerPort();
    ends->localAddress = socket.localAddress().toIPv4Address(&localIsIPv4);
    ends->localPort = socket.localPort();
    return peerIsIPv4 && localIsIPv4;
}

Verdict judgeSocket(const SocketRecord &record, quint32 ownUid)
{
    if (!record.failure.isEmpty())
        return cannotTell(record.failure);
    // A socket its process has closed, or one in TIME_WAIT: a kernel that keeps the socket's own user
    // reports it, an older one and TIME_WAIT report 0 for every such socket, so 0 is nobody's word.
    if (record.inode == 0 && record.uid == 0)
        return cannotTell("its socket is closed, and the system reports no user for it");
    if (record.uid == ownUid)
        return {Owner::Host, {}};
    return {Owner::Other, "another user's socket (uid " + QByteArray::number(record.uid) + ')'};
}

Verdict judgeTable(const TcpOwnerRow *rows, qsizetype count, const Endpoints &ends, quint32 ownPid,
                   const UserOfProcess &userOf)
{
    // The peer's row, seen from its side; the row of our own accepted socket has the same four
    // values the other way round, and our own process, so it must never be taken for it.
    for (qsizetype i = 0; i < count; ++i) {
        const TcpOwnerRow &row = rows[i];
        if (row.localAddress != ends.peerAddress || row.localPort != ends.peerPort
            || row.remoteAddress != ends.localAddress || row.remotePort != ends.localPort)
            continue;
        if (row.pid == 0)
            return cannotTell("the system names no process for its connection");
        // A client in the host's own process.
        if (row.pid == ownPid)
            return {Owner::Host, {}};
        QByteArray who;
        switch (userOf(row.pid, &who)) {
        case ProcessUser::Ours:
            return {Owner::Host, {}};
        case ProcessUser::Other:
            return {Owner::Other, "another user's socket (" + who + ", process " + QByteArray::number(row.pid) + ')'};
        case ProcessUser::Unknown:
            break;
        }
        return cannotTell("process " + QByteArray::number(row.pid) + ": " + who);
    }
    return cannotTell("the system lists no such connection");
}

} // namespace kyPeerUser
