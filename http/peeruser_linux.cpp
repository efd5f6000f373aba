// SPDX-License-Identifier: MIT
// Linux: the peer's socket is looked up by its four values through sock_diag, one exact query that
// costs the same however many sockets the machine holds (a read of /proc/net/tcp grows with each of
// them, those in TIME_WAIT included). It answers within the caller's network namespace.
#include "peeruser_p.h"

#include <QtCore/QStringBuilder>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace kyPeerUser {

namespace {

QByteArray failed(const char *step, int error)
{
    return QByteArray("sock_diag ") + step + ": " + std::strerror(error);
}

SocketRecord failure(const QByteArray &why)
{
    SocketRecord record;
    record.failure = why;
    return record;
}

// What the kernel said of the socket the query names; nothing when the datagram holds no answer to it.
std::optional<SocketRecord> readAnswer(const char *answer, std::size_t size, quint32 sequence,
                                       const inet_diag_req_v2 &request)
{
    // Walked by hand: the kernel's NLMSG_OK mixes signed and unsigned lengths, which clang refuses.
    for (std::size_t at = 0; size - at >= sizeof(nlmsghdr);) {
        const auto *header = reinterpret_cast<const nlmsghdr *>(answer + at);
        if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size - at)
            break;
        at += std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), size - at);
        if (header->nlmsg_seq != sequence)
            continue;
        if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            // ENOENT: no such socket (the peer has gone, or is no TCP socket of this namespace).
            return failure(failed("lookup", -static_cast<const nlmsgerr *>(NLMSG_DATA(header))->error));
        }
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            // Without a connected socket of those four values the kernel answers with a socket that
            // listens on the peer's address and port, if there is one: never the peer's.
            if (socket->idiag_state == TCP_LISTEN || socket->id.idiag_src[0] != request.id.idiag_src[0]
                || socket->id.idiag_sport != request.id.idiag_sport
                || socket->id.idiag_dst[0] != request.id.idiag_dst[0]
                || socket->id.idiag_dport != request.id.idiag_dport)
                return failure("sock_diag lookup: no such connection");
            SocketRecord record;
            record.uid = socket->idiag_uid;
            record.inode = socket->idiag_inode;
            return record;
        }
    }
    return std::nullopt;
}

} // namespace

Lookup::~Lookup()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
}

bool Lookup::asksAtAccept()
{
    return true;
}

Verdict Lookup::ownerOfPeer(const Endpoints &ends)
{
    if (m_handle < 0)
        m_handle = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (m_handle < 0)
        return judgeSocket(failure(failed("socket", errno)), quint32(::geteuid()));
    const int fd = int(m_handle);

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = ++m_sequence;
    inet_diag_req_v2 &request = query.request;
    request.sdiag_family = AF_INET;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    // The peer's socket: its own end is the peer's address and port, its far end ours.
    request.id.idiag_src[0] = htonl(ends.peerAddress);
    request.id.idiag_sport = htons(ends.peerPort);
    request.id.idiag_dst[0] = htonl(ends.localAddress);
    request.id.idiag_dport = htons(ends.localPort);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd, &query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);

    std::optional<SocketRecord> record;
    if (sent < 0)
        record = failure(failed("send", errno));
    // The kernel answers an exact query while it takes it, so the answer is queued by now: the server
    // thread never waits here. An answer left from an earlier query, if any, is passed over.
    alignas(nlmsghdr) char answer[1024];
    for (int datagram = 0; datagram < 8 && !record; ++datagram) {
        ssize_t got;
        do {
            got = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            record = failure(failed("receive", errno));
        else
            record = readAnswer(answer, std::size_t(got), m_sequence, request);
    }
    // A socket that failed is not trusted with the next query: that one opens another.
    if (sent < 0 || !record || !record->failure.isEmpty()) {
        ::close(fd);
        m_handle = -1;
    }
    return judgeSocket(record ? *record : failure("sock_diag gave no answer about the socket"), quint32(::geteuid()));
}

} // namespace kyPeerUser
