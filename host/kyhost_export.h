// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/qglobal.h>

// The host's own libraries; when they are DLLs the library imports from them.
#if defined(KYHOST_BUILDING)
#  define KYHOST_EXPORT Q_DECL_EXPORT
#else
#  define KYHOST_EXPORT Q_DECL_IMPORT
#endif
