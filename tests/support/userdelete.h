// SPDX-License-Identifier: MIT
#pragma once
#include <QtCore/QString>

// On Windows a folder that a watch holds open is only marked for deletion by the system's own calls, and
// stays until the watch lets go (Wine keeps that rule): through them it never goes while watched. Under
// Wine a Linux program deletes it at once, as the user's shell would.

// Why a watched folder cannot be deleted here as a user does; empty where it can.
QString whyNoUserDeletesAWatchedFolder();

// Deletes the folder and everything in it as a user does: on Windows, under Wine, by a Linux rm at the
// path Wine itself gives for it. Empty once it is gone; else why not.
QString deleteAsAUserDoes(const QString &folder);
