// SPDX-License-Identifier: MIT
/* The one request every server under test is asked and the bytes it must
 * answer, shared by the C and C++ peers so that they cannot drift apart. */
#ifndef BENCH_ANSWER_H
#define BENCH_ANSWER_H

#include <stddef.h>
#include <string.h>
#include <time.h>

/* base64 of {"function":"is_installed","task_id":1} */
#define BENCH_PARAMS "eyJmdW5jdGlvbiI6ImlzX2luc3RhbGxlZCIsInRhc2tfaWQiOjF9"
#define BENCH_CALLBACK "cb"
/* cb('base64 of {"client_version":"0.9.8","code":0,"error":"connect is ok.","task_id":1}') */
#define BENCH_BODY \
    "cb('eyJjbGllbnRfdmVyc2lvbiI6IjAuOS44IiwiY29kZSI6MCwiZXJyb3IiOiJjb25uZWN0IGlzIG9rLiIsInRhc2tfaWQiOjF9')"

/* A minimal check: enough to refuse a stray client, cheap enough not to
 * weigh on the floor figures. */
static inline int bench_request_ok(const char *head, size_t len)
{
    static const char want[] = "GET /?params=" BENCH_PARAMS "&callback=" BENCH_CALLBACK " ";
    return len >= sizeof want - 1 && memcmp(head, want, sizeof want - 1) == 0;
}

/* IMF-fixdate, spelled out by hand: strftime's names follow the locale,
 * which Qt sets from the environment. out needs 30 bytes. */
static inline size_t bench_http_date(char *out, size_t cap, time_t now)
{
    static const char days[] = "SunMonTueWedThuFriSat";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    struct tm tm;
    char *p = out;
    if (cap < 30)
        return 0;
    gmtime_r(&now, &tm);
    memcpy(p, days + 3 * tm.tm_wday, 3), p += 3;
    *p++ = ',', *p++ = ' ';
    *p++ = (char)('0' + tm.tm_mday / 10), *p++ = (char)('0' + tm.tm_mday % 10), *p++ = ' ';
    memcpy(p, months + 3 * tm.tm_mon, 3), p += 3;
    *p++ = ' ';
    int y = tm.tm_year + 1900;
    *p++ = (char)('0' + y / 1000 % 10), *p++ = (char)('0' + y / 100 % 10);
    *p++ = (char)('0' + y / 10 % 10), *p++ = (char)('0' + y % 10), *p++ = ' ';
    *p++ = (char)('0' + tm.tm_hour / 10), *p++ = (char)('0' + tm.tm_hour % 10), *p++ = ':';
    *p++ = (char)('0' + tm.tm_min / 10), *p++ = (char)('0' + tm.tm_min % 10), *p++ = ':';
    *p++ = (char)('0' + tm.tm_sec / 10), *p++ = (char)('0' + tm.tm_sec % 10);
    memcpy(p, " GMT", 4), p += 4;
    return (size_t)(p - out);
}

/* The whole close-delimited answer the library gives for is_installed. */
static inline size_t bench_format_answer(char *out, size_t cap, time_t now)
{
    static const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nDate: ";
    static const char tail[] = "\r\n\r\n" BENCH_BODY;
    char date[64];
    size_t dlen = bench_http_date(date, sizeof date, now);
    size_t need = sizeof head - 1 + dlen + sizeof tail - 1;
    if (need > cap)
        return 0;
    memcpy(out, head, sizeof head - 1);
    memcpy(out + sizeof head - 1, date, dlen);
    memcpy(out + sizeof head - 1 + dlen, tail, sizeof tail - 1);
    return need;
}

#endif
