// SPDX-License-Identifier: MIT
#pragma once
// The protocol's names, defined once: commands, JSON keys and messages shared by the command server
// and the monitor worker. Names the library itself never reads belong to what the host carries out.

#include <QtCore/QString>

namespace kyProtocol {

inline constexpr wchar_t LOG_IN[] = L"log_in";
inline constexpr wchar_t SET_ROOT_PATH[] = L"set_root_path";
inline constexpr wchar_t GET_CUR_USER[] = L"get_cur_user";
inline constexpr wchar_t GET_CUR_ROOT_PATH[] = L"get_cur_root_path";
inline constexpr wchar_t GET_UMID[] = L"get_umid";
inline constexpr wchar_t LOGOFF_USER[] = L"logoff_user";
inline constexpr wchar_t FORCE_RESET_PUB[] = L"force_reset_pub";
inline constexpr wchar_t IS_INSTALLED[] = L"is_installed";
inline constexpr wchar_t STATE_SERVICE[] = L"state_service";
inline constexpr wchar_t PATH_CHANGE_MONITOR[] = L"path_change_monitor";
inline constexpr wchar_t TARGET_PATH[] = L"target_path";
inline constexpr wchar_t FORCE_CLOSE_PUB[] = L"force_close_pub";
inline constexpr wchar_t TASK_ID[] = L"task_id";
inline constexpr wchar_t INNER_TASK_ID[] = L"inner_task_id";
inline constexpr wchar_t FUNCTION[] = L"function";
inline constexpr wchar_t DATA[] = L"data";
inline constexpr wchar_t CODE[] = L"code";
inline constexpr wchar_t ERROR_MSG[] = L"error";
inline constexpr wchar_t CUR_ROOT_PATH[] = L"cur_root_path";
inline constexpr wchar_t RECENTLY_TASK[] = L"recently_task";
inline constexpr wchar_t TOKEN[] = L"token";
inline constexpr wchar_t RTOKEN[] = L"rtoken";
inline constexpr wchar_t ACCOUNT_NAME[] = L"account_name";
inline constexpr wchar_t ACCOUNT_ID[] = L"account_id";
inline constexpr wchar_t CUR_SPACE_ID[] = L"cur_space_id";
inline constexpr wchar_t UMID[] = L"umid";
inline constexpr wchar_t ROOT_PATH[] = L"root_path";
inline constexpr wchar_t AUTH_CODE[] = L"auth_code";
inline constexpr wchar_t LOCAL_IPV4[] = L"local_ipv4";
inline constexpr wchar_t LOCAL_MACHINE_INDENTIFY[] = L"local_machine_indentify";
inline constexpr wchar_t INVALID_TASK_ID[] = L"invalid task id";
inline constexpr wchar_t TASK_RESPONSE_ACK[] = L"task response ack";
inline constexpr wchar_t TASK_KEEP_ALIVE[] = L"task keep alive";

// A name as QString, converted once: name<TASK_ID>().
template<const wchar_t *Text>
const QString &name()
{
    static const QString text = QString::fromWCharArray(Text);
    return text;
}

} // namespace kyProtocol
