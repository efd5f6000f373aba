# SPDX-License-Identifier: MIT
# Headers of the library that stay inside it, one of each source folder and kind.
set(KY_PRIVATE_PROBE_HEADERS qhttpconnection_p.h answers_p.h locallog_p.h protocolnames.h qhttpserver.h)
