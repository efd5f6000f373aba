// SPDX-License-Identifier: MIT
// Windows: the system's table of TCP connections names the process that owns the peer's end; that
// process's token names its user, compared with the user of our own process's token.
#include "peeruser_p.h"

#include <QtCore/QStringBuilder>
#include <QtCore/QtEndian>

// winsock2.h before windows.h, and both before the headers that build on them.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>
#include <sddl.h>

#include <vector>

namespace kyPeerUser {

namespace {

QByteArray failed(const char *call)
{
    return QByteArray(call) + " failed (error " + QByteArray::number(quint32(::GetLastError())) + ')';
}

class Handle
{
public:
    Handle() = default;
    ~Handle()
    {
        if (handle)
            ::CloseHandle(handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE handle = nullptr;
};

// The TOKEN_USER of a process, in storage TOKEN_USER may be read from; empty on failure, with why.
std::vector<ULONG_PTR> tokenUser(HANDLE process, QByteArray *why)
{
    Handle token;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token.handle)) {
        *why = failed("OpenProcessToken");
        return {};
    }
    DWORD size = 0;
    ::GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size);
    std::vector<ULONG_PTR> user((size + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR));
    if (size == 0 || !::GetTokenInformation(token.handle, TokenUser, user.data(), size, &size)) {
        *why = failed("GetTokenInformation");
        return {};
    }
    return user;
}

PSID sidOf(std::vector<ULONG_PTR> &user)
{
    return reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
}

QByteArray sidText(PSID sid)
{
    LPSTR text = nullptr;
    if (!::ConvertSidToStringSidA(sid, &text))
        return QByteArrayLiteral("a user whose SID has no text");
    const QByteArray result(text);
    ::LocalFree(text);
    return result;
}

ProcessUser userOfProcess(quint32 pid, QByteArray *why)
{
    Handle process;
    process.handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process.handle) {
        *why = failed("OpenProcess");
        return ProcessUser::Unknown;
    }
    std::vector<ULONG_PTR> theirs = tokenUser(process.handle, why);
    if (theirs.empty())
        return ProcessUser::Unknown;
    std::vector<ULONG_PTR> ours = tokenUser(::GetCurrentProcess(), why);
    if (ours.empty())
        return ProcessUser::Unknown;
    if (::EqualSid(sidOf(theirs), sidOf(ours)))
        return ProcessUser::Ours;
    *why = sidText(sidOf(theirs));
    return ProcessUser::Other;
}

// The table as the decision reads it; empty with why when the system would not give it.
std::vector<TcpOwnerRow> connections(QByteArray *why)
{
    std::vector<ULONG_PTR> table;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // Connections come and go between the call that sizes the table and the one that fills it: room for
    // a quarter more, and some rows, than the system last asked for.
    for (int attempt = 0; attempt < 8 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        const std::size_t wanted = size + size / 4 + 64 * sizeof(MIB_TCPROW_OWNER_PID);
        table.resize(wanted / sizeof(ULONG_PTR) + 1);
        size = DWORD(table.size() * sizeof(ULONG_PTR));
        result = ::GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (result != NO_ERROR) {
        *why = "GetExtendedTcpTable failed (error " + QByteArray::number(quint32(result)) + ')';
        return {};
    }
    const auto *owned = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(table.data());
    std::vector<TcpOwnerRow> rows;
    rows.reserve(owned->dwNumEntries);
    for (DWORD i = 0; i < owned->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID &row = owned->table[i];
        // Addresses in network byte order; each port in the low two bytes of its DWORD, likewise.
        rows.push_back({qFromBigEndian(quint32(row.dwLocalAddr)), qFromBigEndian(quint16(row.dwLocalPort)),
                        qFromBigEndian(quint32(row.dwRemoteAddr)), qFromBigEndian(quint16(row.dwRemotePort)),
                        quint32(row.dwOwningPid)});
    }
    return rows;
}

} // namespace

Lookup::~Lookup() = default;

bool Lookup::asksAtAccept()
{
    return false;
}

Verdict Lookup::ownerOfPeer(const Endpoints &ends)
{
    QByteArray why;
    const std::vector<TcpOwnerRow> rows = connections(&why);
    if (!why.isEmpty())
        return {Owner::Unknown, "its user cannot be told: " + why};
    return judgeTable(rows.data(), qsizetype(rows.size()), ends, quint32(::GetCurrentProcessId()), userOfProcess);
}

} // namespace kyPeerUser
