// SPDX-License-Identifier: MIT
// Compiled into every target that links the installed kylocalserve, with that target's own include
// folders: the host's kylog.h and kyutils.h are compared with the layout the prebuilt library reads.
// A difference stops the host's build here; at run time it would corrupt the host's memory.
#if defined(__GNUC__)
// offsetof on a class with virtual functions still gives the place that has to match.
#  pragma GCC diagnostic ignored "-Winvalid-offsetof"
// A host's printf format attribute on kyLog::log is no part of its type.
#  pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

#if !__has_include("kylog.h") || !__has_include("kyutils.h")
#  error "kylocalserve checks the host's kylog.h and kyutils.h against the library, but this target cannot include them: give the host's kylog4cpp and kyutils targets their include folders (target_include_directories ... PUBLIC), or add the folders to this target."
#endif

#include "kylog.h"
#include "kyutils.h"

#include "kylocalserve_host_layout.h"
#include "kylocalserve_host_probe.h"

// Two steps, because an argument next to # is not expanded. The outer macro expands it first, so
// an offset defined as 16 appears in the message as "16" and not as the macro's name.
#define KYLOCALSERVE_CHECK_STR2(x) #x
#define KYLOCALSERVE_CHECK_STR(x) KYLOCALSERVE_CHECK_STR2(x)
// Joined to the text before it as adjacent string literals, so KYLOCALSERVE_HOST_CONTRACT has to
// be a string literal itself.
#define KYLOCALSERVE_CHECK_SEE " (the declarations the library was built with are in " KYLOCALSERVE_HOST_CONTRACT ")"

namespace kylocalserve_host_check {

using namespace kylocalserve_host_probe;

// A vtable pointer in front would move every member at once and fail the offset checks below as
// well; this one names the cause. The macro records how the library's side was declared, and the
// two have to agree.
static_assert(std::is_polymorphic<kyUtils>::value == bool(KYLOCALSERVE_HOST_KYUTILS_VIRTUAL),
              "kylocalserve: the host's kyUtils has virtual functions (a vtable in front of its members); the "
              "library reads kyUtils' members at the places they have without one" KYLOCALSERVE_CHECK_SEE);
static_assert(std::is_polymorphic<kyPathWatch>::value == bool(KYLOCALSERVE_HOST_KYPATHWATCH_VIRTUAL),
              "kylocalserve: the host's kyPathWatch has virtual functions; the library reads "
              "kyPathWatch::changed at the place it has without them" KYLOCALSERVE_CHECK_SEE);

// Type and offset are checked separately for each member: one of another type at the right place
// would be misread just as badly as one at the wrong place.
static_assert(std::is_same<accountNameMember<kyUtils>::type, QString>::value,
              "kylocalserve: the host's kyUtils::accountName must be a public QString" KYLOCALSERVE_CHECK_SEE);
// Anything the host declares ahead of accountName pushes it and the members behind it away from
// these offsets. Members added after pathWatch do not move these three.
static_assert(accountNameMember<kyUtils>::offset == KYLOCALSERVE_HOST_ACCOUNTNAME,
              "kylocalserve: the host's kyUtils::accountName is not where the library reads it: the library "
              "expects offset " KYLOCALSERVE_CHECK_STR(KYLOCALSERVE_HOST_ACCOUNTNAME) " (accountName, "
              "curRootPath and pathWatch first, in this order)" KYLOCALSERVE_CHECK_SEE);
static_assert(std::is_same<curRootPathMember<kyUtils>::type, QString>::value,
              "kylocalserve: the host's kyUtils::curRootPath must be a public QString" KYLOCALSERVE_CHECK_SEE);
// accountName and curRootPath are both QStrings, so swapping them passes the type checks; only the
// offsets show it. If a QString takes 24 bytes, they belong at 0 and 24.
static_assert(curRootPathMember<kyUtils>::offset == KYLOCALSERVE_HOST_CURROOTPATH,
              "kylocalserve: the host's kyUtils::curRootPath is not where the library reads it: the library "
              "expects offset " KYLOCALSERVE_CHECK_STR(KYLOCALSERVE_HOST_CURROOTPATH) KYLOCALSERVE_CHECK_SEE);
// Exactly the class, held by value: a pointer or a reference to a kyPathWatch fails here.
static_assert(std::is_same<pathWatchMember<kyUtils>::type, kyPathWatch>::value,
              "kylocalserve: the host's kyUtils::pathWatch must be a public member of class kyPathWatch"
              KYLOCALSERVE_CHECK_SEE);
// The place of changed inside kyUtils is this offset plus its own offset in kyPathWatch, so both
// checks have to hold for the library to hit the right byte.
static_assert(pathWatchMember<kyUtils>::offset == KYLOCALSERVE_HOST_PATHWATCH,
              "kylocalserve: the host's kyUtils::pathWatch is not where the library reads it: the library "
              "expects offset " KYLOCALSERVE_CHECK_STR(KYLOCALSERVE_HOST_PATHWATCH) KYLOCALSERVE_CHECK_SEE);

// The library never touches path and mutex itself: checked only where both sides have them public.
static_assert(pathMember<kyPathWatch>::offset == notPublic || KYLOCALSERVE_HOST_PATH == notPublic
                  || (pathMember<kyPathWatch>::offset == KYLOCALSERVE_HOST_PATH
                      && std::is_same<pathMember<kyPathWatch>::type, QString>::value),
              "kylocalserve: the host's kyPathWatch::path differs from the library's: a QString at offset "
              KYLOCALSERVE_CHECK_STR(KYLOCALSERVE_HOST_PATH) " (path, changed, mutex, in this order)"
              KYLOCALSERVE_CHECK_SEE);
// A plain bool could have the same size and place and pass the offset check, yet sharing it
// between two threads without a lock would be a data race.
static_assert(std::is_same<changedMember<kyPathWatch>::type, std::atomic<bool>>::value,
              "kylocalserve: the host's kyPathWatch::changed must be a public std::atomic<bool>: the host's "
              "watcher and the library's monitor thread share it without a lock" KYLOCALSERVE_CHECK_SEE);
// path comes before changed, so a path of another size usually shows here, even where the check of
// path itself is skipped.
static_assert(changedMember<kyPathWatch>::offset == KYLOCALSERVE_HOST_CHANGED,
              "kylocalserve: the host's kyPathWatch::changed is not where the library reads and clears it: the "
              "library expects offset " KYLOCALSERVE_CHECK_STR(KYLOCALSERVE_HOST_CHANGED) " (path, changed, "
              "mutex, in this order)" KYLOCALSERVE_CHECK_SEE);
// The same rule as for path. In the expected order mutex follows changed, so a difference in it
// does not move the flag.
static_assert(mutexMember<kyPathWatch>::offset == notPublic || KYLOCALSERVE_HOST_MUTEX == notPublic
                  || (mutexMember<kyPathWatch>::offset == KYLOCALSERVE_HOST_MUTEX
                      && std::is_same<mutexMember<kyPathWatch>::type, QMutex>::value),
              "kylocalserve: the host's kyPathWatch::mutex differs from the library's: a QMutex at offset "
              KYLOCALSERVE_CHECK_STR(KYLOCALSERVE_HOST_MUTEX) KYLOCALSERVE_CHECK_SEE);

// A typedef is the same type as int, while an enum is a type of its own and gives log() another
// symbol name. The next check cannot catch this, because it spells its expected signature with the
// host's own LOG_PRIORITY.
static_assert(std::is_same<LOG_PRIORITY, int>::value == bool(KYLOCALSERVE_HOST_LOG_PRIORITY_INT),
              "kylocalserve: the host's LOG_PRIORITY is not the library's: the library calls "
              "kyLog::log(const std::string &, LOG_PRIORITY, const char *, ...) with LOG_PRIORITY an int "
              "(typedef int LOG_PRIORITY), and an enum changes the function it links against"
              KYLOCALSERVE_CHECK_SEE);
// An ordinary function pointer, so a non-static log() fails. With GCC and Clang the symbol name of
// such a function leaves out the return type: a log() returning void would still link, and only
// this comparison notices.
static_assert(std::is_same<logFunction<kyLog>::type, bool (*)(const std::string &, LOG_PRIORITY, const char *, ...)>::value,
              "kylocalserve: the host's kyLog::log must be declared exactly "
              "static bool log(const std::string &, LOG_PRIORITY, const char *, ...), public" KYLOCALSERVE_CHECK_SEE);
// The reference matters: a getInstance() returning a copy could link under the same name, but
// caller and function would disagree on how the result is handed back.
static_assert(std::is_same<getInstanceFunction<kyUtils>::type, kyUtils &(*)()>::value,
              "kylocalserve: the host's kyUtils::getInstance must be declared exactly "
              "static kyUtils &getInstance(), public" KYLOCALSERVE_CHECK_SEE);
// const is part of a member function's type and of its symbol name, so a const version is a
// different function to the linker. From C++17 on, noexcept is part of the type too and fails the
// comparison.
static_assert(std::is_same<GetRecentLocalServTaskFunction<kyUtils>::type, QString (kyUtils::*)()>::value,
              "kylocalserve: the host's kyUtils::GetRecentLocalServTask must be declared exactly "
              "QString GetRecentLocalServTask() (not const), public" KYLOCALSERVE_CHECK_SEE);
// Taking the QString by value would look the same at most call sites but is another signature and
// another symbol.
static_assert(std::is_same<setPathFunction<kyPathWatch>::type, void (kyPathWatch::*)(const QString &)>::value,
              "kylocalserve: the host's kyPathWatch::setPath must be declared exactly "
              "void setPath(const QString &), public" KYLOCALSERVE_CHECK_SEE);
// Here const is required, the reverse of GetRecentLocalServTask above: without it the type differs
// and the check fails.
static_assert(std::is_same<getPathFunction<kyPathWatch>::type, QString (kyPathWatch::*)() const>::value,
              "kylocalserve: the host's kyPathWatch::getPath must be declared exactly "
              "QString getPath() const, public" KYLOCALSERVE_CHECK_SEE);

} // namespace kylocalserve_host_check
