#pragma once
#include <QtCore/qglobal.h>

// The library ships as a DLL on Windows: the classes the host touches are exported, the rest stays hidden.
// KYLOCALSERVE_STATIC is for the test suite, which links the same objects statically to reach internals.
#if defined(KYLOCALSERVE_BUILDING)
#  define KYLOCALSERVE_EXPORT Q_DECL_EXPORT
#elif defined(KYLOCALSERVE_STATIC)
#  define KYLOCALSERVE_EXPORT
#else
#  define KYLOCALSERVE_EXPORT Q_DECL_IMPORT
#endif
