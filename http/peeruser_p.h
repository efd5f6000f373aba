// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: whose program holds the far end of a loopback connection.

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <functional>

class QAbstractSocket;

// Every local user's programs connect from 127.0.0.1; only the owner of the peer's socket tells the
// host's own user from another. The system is asked once per connection (QHttpConnection::peerUser()).
namespace kyPeerUser {

enum class Owner : quint8 {
    Host, // the user the host process runs as
    Other, // another user, root and SYSTEM included
    Unknown, // the system could not tell: refused like another user
};

struct Verdict
{
    Owner owner = Owner::Unknown;
    // For the log line, when the owner is not the host's user: who it is, or why it cannot be told.
    QByteArray why;
};

// A TCP connection over IPv4 as our accepted socket sees it; addresses and ports in host byte order.
struct Endpoints
{
    quint32 peerAddress = 0;
    quint16 peerPort = 0;
    quint32 localAddress = 0;
    quint16 localPort = 0;
};

// The connection of a socket; false when it is closed or not over IPv4.
bool endpointsOf(const QAbstractSocket &socket, Endpoints *ends);

// Asks the system who owns the peer's socket. Compiled per platform: sock_diag on Linux, the TCP
// table's owning process on Windows; elsewhere the answer is that it cannot be told. Keeps what asking
// needs between calls (on Linux a netlink socket, opened by the first call: opening one costs twice
// the query itself), so each listener has one; used in one thread.
class Lookup
{
public:
    Lookup() = default;
    ~Lookup();
    Lookup(const Lookup &) = delete;
    Lookup &operator=(const Lookup &) = delete;

    Verdict ownerOfPeer(const Endpoints &ends);

    // Whether a connection asks when it is accepted, while its peer surely holds its socket still, or
    // only when its first request has come: Linux answers in microseconds at any time; Windows'
    // table costs more (some hundreds of microseconds, under Wine tens of milliseconds), and Wine names
    // no process for a connection before its client has sent on it.
    static bool asksAtAccept();

private:
    qintptr m_handle = -1;
    quint32 m_sequence = 0;
};

// The decisions, apart from the system calls and compiled on every platform, so that each build can
// try them on cases no single machine can make.

// What Linux's sock_diag said of the peer's socket.
struct SocketRecord
{
    // Empty when the kernel named the socket; otherwise why not.
    QByteArray failure;
    quint32 uid = 0;
    // 0 for a socket no process holds any more (closed, or in TIME_WAIT).
    quint64 inode = 0;
};
Verdict judgeSocket(const SocketRecord &record, quint32 ownUid);

// One row of Windows' table of TCP connections and their owning processes, byte order as above.
struct TcpOwnerRow
{
    quint32 localAddress = 0;
    quint16 localPort = 0;
    quint32 remoteAddress = 0;
    quint16 remotePort = 0;
    quint32 pid = 0;
};
enum class ProcessUser : quint8 { Ours, Other, Unknown };
// The user of another process, compared with our own; why names it (or the failure) for the log.
using UserOfProcess = std::function<ProcessUser(quint32 pid, QByteArray *why)>;
Verdict judgeTable(const TcpOwnerRow *rows, qsizetype count, const Endpoints &ends, quint32 ownPid,
                   const UserOfProcess &userOf);

} // namespace kyPeerUser
