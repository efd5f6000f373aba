// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/qglobal.h>

/*!
    \file kylocalserve_export.h
    The export macro of the library's classes.
*/

// The library ships as a DLL on Windows: the classes the host touches are exported, the rest stays hidden.
// Exactly three carry the macro: HttpServer, QHttpResponse and kylocalserve. The HTTP listener and the
// request stay hidden everywhere: Qt 6 exports a QHttpServer of its own, and a host may load both.
// KYLOCALSERVE_STATIC is for the test suite, which links the same objects statically to reach internals.
#if defined(KYLOCALSERVE_BUILDING)
#  define KYLOCALSERVE_EXPORT Q_DECL_EXPORT
#elif defined(KYLOCALSERVE_STATIC)
#  define KYLOCALSERVE_EXPORT
#else
/*!
    Marks the classes a host uses: imported from the library in a host's code, exported while the
    library builds.

    A host defines nothing for it.
*/
#  define KYLOCALSERVE_EXPORT Q_DECL_IMPORT
#endif
