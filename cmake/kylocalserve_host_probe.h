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

// A type carried through overload resolution, so that no probe has to return a member's type by value.
template <typename U>
struct Tag
{
    using type = U;
};

// Overloads rather than partial specialisations: older compilers (GCC 10) check a member's access in a
// function template's signature as a substitution failure, but not in a partial specialisation's.
#define KYLOCALSERVE_PROBE_DATA(name)                                                                  \
    template <typename T>                                                                              \
    constexpr auto name##OffsetOf(int) -> decltype(&T::name, std::size_t())                            \
    {                                                                                                  \
        return offsetof(T, name);                                                                      \
    }                                                                                                  \
    template <typename T>                                                                              \
    constexpr std::size_t name##OffsetOf(...)                                                          \
    {                                                                                                  \
        return notPublic;                                                                              \
    }                                                                                                  \
    template <typename T>                                                                              \
    auto name##TypeOf(int) -> Tag<decltype(T::name)>;                                                  \
    template <typename T>                                                                              \
    Tag<void> name##TypeOf(...);                                                                       \
    template <typename T>                                                                              \
    struct name##Member                                                                                \
    {                                                                                                  \
        static constexpr std::size_t offset = name##OffsetOf<T>(0);                                    \
        using type = typename decltype(name##TypeOf<T>(0))::type;                                      \
    };

#define KYLOCALSERVE_PROBE_FUNCTION(name)                                                              \
    template <typename T>                                                                              \
    auto name##PointerOf(int) -> Tag<decltype(&T::name)>;                                              \
    template <typename T>                                                                              \
    Tag<void> name##PointerOf(...);                                                                    \
    template <typename T>                                                                              \
    struct name##Function                                                                              \
    {                                                                                                  \
        using type = typename decltype(name##PointerOf<T>(0))::type;                                   \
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
