// SPDX-License-Identifier: MIT
#pragma once
// Reads the places and types of what kylocalserve uses of kyLog, kyPathWatch and kyUtils from whatever
// declarations are in scope: once while the library builds (its layout), and again in every host target
// that links the installed library (the host's). A member that is not public is reported as such
// instead of breaking the compile.

#include <QtCore/QMutex>
#include <QtCore/QString>

#include <atomic>
#include <cstddef>
#include <string>
#include <type_traits>

namespace kylocalserve_host_probe {

// The offset reported for a member that cannot be reached from outside the class.
constexpr std::size_t notPublic = 65535;

#define KYLOCALSERVE_PROBE_DATA(name)                                                                  \
    template <typename T, typename = void>                                                             \
    struct name##Member                                                                                \
    {                                                                                                  \
        static constexpr std::size_t offset = notPublic;                                               \
        using type = void;                                                                             \
    };                                                                                                 \
    template <typename T>                                                                              \
    struct name##Member<T, std::void_t<decltype(&T::name)>>                                            \
    {                                                                                                  \
        static constexpr std::size_t offset = offsetof(T, name);                                       \
        using type = decltype(T::name);                                                                \
    };

#define KYLOCALSERVE_PROBE_FUNCTION(name)                                                              \
    template <typename T, typename = void>                                                             \
    struct name##Function                                                                              \
    {                                                                                                  \
        using type = void;                                                                             \
    };                                                                                                 \
    template <typename T>                                                                              \
    struct name##Function<T, std::void_t<decltype(&T::name)>>                                          \
    {                                                                                                  \
        using type = decltype(&T::name);                                                               \
    };

KYLOCALSERVE_PROBE_DATA(accountName)
KYLOCALSERVE_PROBE_DATA(curRootPath)
KYLOCALSERVE_PROBE_DATA(pathWatch)
KYLOCALSERVE_PROBE_DATA(path)
KYLOCALSERVE_PROBE_DATA(changed)
KYLOCALSERVE_PROBE_DATA(mutex)
KYLOCALSERVE_PROBE_FUNCTION(log)
KYLOCALSERVE_PROBE_FUNCTION(getInstance)
KYLOCALSERVE_PROBE_FUNCTION(GetRecentLocalServTask)
KYLOCALSERVE_PROBE_FUNCTION(setPath)
KYLOCALSERVE_PROBE_FUNCTION(getPath)

#undef KYLOCALSERVE_PROBE_DATA
#undef KYLOCALSERVE_PROBE_FUNCTION

} // namespace kylocalserve_host_probe
