// SPDX-License-Identifier: MIT
// A host's kylog4cpp at its smallest, written from the published declaration, as the host guide's build
// snippets have it: every line to standard error.
#include <kylog.h>

#include <cstdarg>
#include <cstdio>

bool kyLog::log(const std::string &module, LOG_PRIORITY priority, const char *format, ...)
{
    std::fprintf(stderr, "%s %d ", module.c_str(), priority);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return true;
}
