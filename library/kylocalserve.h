// SPDX-License-Identifier: MIT
#pragma once
#include "kylocalserve_export.h"

/*!
    \file kylocalserve.h
    The library's namesake class.
*/

/*!
    \class kylocalserve
    The library's namesake: a class without members, exported for hosts that link by class name.

    Every member does nothing; nothing in the library uses it. Any thread may use it.
*/
class KYLOCALSERVE_EXPORT kylocalserve
{
public:
    /*! Does nothing. */
    kylocalserve();
    /*! Does nothing. */
    ~kylocalserve();
    /*! Does nothing: there is nothing to copy. */
    kylocalserve(const kylocalserve &);
    /*! Does nothing: there is nothing to assign. */
    kylocalserve &operator=(const kylocalserve &);
};
