// SPDX-License-Identifier: MIT
#pragma once
// Whether this test's servers and hosts serve every user of the machine: set for the tests whose load
// the peer's lookup would stretch past their bounds where it is slow (tests/CMakeLists.txt says where).
#include <QtCore/QtGlobal>

inline bool testServesOtherUsers()
{
    return qEnvironmentVariableIsSet("KYLOCALSERVE_TEST_SERVE_OTHER_USERS");
}
