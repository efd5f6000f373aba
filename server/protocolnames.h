// SPDX-License-Identifier: MIT
#pragma once
// The protocol's names the library reads or writes, defined once for the command server and the monitor
// worker. The commands and members only the host reads (log_in, get_umid, token, ...) are the host's:
// docs/protocol.md describes them.

#include <QtCore/QString>

namespace kyProtocol {

inline constexpr wchar_t FORCE_RESET_PUB[] = L"force_reset_pub";
inline constexpr wchar_t IS_INSTALLED[] = L"is_installed";
inline constexpr wchar_t STATE_SERVICE[] = L"state_service";
inline constexpr wchar_t PATH_CHANGE_MONITOR[] = L"path_change_monitor";
inline constexpr wchar_t TARGET_PATH[] = L"target_path";
inline constexpr wchar_t FORCE_CLOSE_PUB[] = L"force_close_pub";
inline constexpr wchar_t TASK_ID[] = L"task_id";
inline constexpr wchar_t FUNCTION[] = L"function";
inline constexpr wchar_t DATA[] = L"data";
inline constexpr wchar_t CODE[] = L"code";
inline constexpr wchar_t ERROR_MSG[] = L"error";
inline constexpr wchar_t CUR_ROOT_PATH[] = L"cur_root_path";
inline constexpr wchar_t RECENTLY_TASK[] = L"recently_task";
inline constexpr wchar_t ACCOUNT_NAME[] = L"account_name";

// A name as QString, converted once: name<TASK_ID>().
template<const wchar_t *Text>
const QString &name()
{
    static const QString text = QString::fromWCharArray(Text);
    return text;
}

} // namespace kyProtocol
