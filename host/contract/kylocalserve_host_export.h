// SPDX-License-Identifier: MIT
#pragma once
/*!
 * \file kylocalserve_host_export.h
 * \brief Export macros for the host's own libraries kylog4cpp and kyutils.
 *
 * The host's kylog4cpp defines KYLOCALSERVE_BUILDING_KYLOG4CPP while it compiles, its kyutils
 * KYLOCALSERVE_BUILDING_KYUTILS; everyone else, kylocalserve included, imports. On Windows that is what
 * lets the library read kyUtils' data members across the DLL boundary; on ELF both macros only keep the
 * classes visible in a library built with hidden visibility. A host that links both into one executable
 * or static library defines KYLOCALSERVE_HOST_STATIC instead.
 */

/*!
 * \def KYLOCALSERVE_KYLOG4CPP_EXPORT
 * \brief Marks kyLog: exported while the host's kylog4cpp builds, imported by everyone else.
 */

/*!
 * \def KYLOCALSERVE_KYUTILS_EXPORT
 * \brief Marks kyPathWatch and kyUtils: exported while the host's kyutils builds, imported by everyone else.
 */

#include <QtCore/qglobal.h>

#if defined(KYLOCALSERVE_HOST_STATIC)
#  define KYLOCALSERVE_KYLOG4CPP_EXPORT
#  define KYLOCALSERVE_KYUTILS_EXPORT
#else
#  if defined(KYLOCALSERVE_BUILDING_KYLOG4CPP)
#    define KYLOCALSERVE_KYLOG4CPP_EXPORT Q_DECL_EXPORT
#  else
#    define KYLOCALSERVE_KYLOG4CPP_EXPORT Q_DECL_IMPORT
#  endif
#  if defined(KYLOCALSERVE_BUILDING_KYUTILS)
#    define KYLOCALSERVE_KYUTILS_EXPORT Q_DECL_EXPORT
#  else
#    define KYLOCALSERVE_KYUTILS_EXPORT Q_DECL_IMPORT
#  endif
#endif
