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
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kyPeerUser {

namespace {

QByteArray failed(const char *step, int error)
{
    return QByteArray("sock_diag ") + step + ": " + std::strerror(error);
}

class NetlinkSocket
{
public:
    NetlinkSocket()
        : fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    { }
    ~NetlinkSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;
    const int fd;
};

SocketRecord lookUp(const Endpoints &ends)
{
    SocketRecord record;
    const NetlinkSocket netlink;
    if (netlink.fd < 0) {
        record.failure = failed("socket", errno);
        return record;
    }

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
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
        sent =
            ::sendto(netlink.fd, &query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        record.failure = failed("send", errno);
        return record;
    }

    // The kernel answers an exact query while it takes it, so the answer is queued by now: the server
    // thread never waits here.
    alignas(nlmsghdr) char answer[1024];
    ssize_t got;
    do {
        got = ::recv(netlink.fd, answer, sizeof answer, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        record.failure = failed("receive", errno);
        return record;
    }
    int left = int(got);
    for (auto *header = reinterpret_cast<const nlmsghdr *>(answer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            const int error = -static_cast<const nlmsgerr *>(NLMSG_DATA(header))->error;
            // ENOENT: no such socket (the peer has gone, or is no TCP socket of this namespace).
            record.failure = failed("lookup", error);
            return record;
        }
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            record.uid = socket->idiag_uid;
            record.inode = socket->idiag_inode;
            return record;
        }
    }
    record.failure = "sock_diag gave no answer about the socket";
    return record;
}

} // namespace

Verdict ownerOfPeer(const Endpoints &ends)
{
    return judgeSocket(lookUp(ends), quint32(::geteuid()));
}

} // namespace kyPeerUser
