// SPDX-License-Identifier: MIT
/* The floor: one thread, one epoll set, no framework. Accepts, reads the
 * header block, writes the fixed answer and closes. Whatever a real server
 * costs beyond this is its own overhead. */
#define _GNU_SOURCE
#include "bench_answer.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#define MAX_FD 65536
#define HEAD_CAP 4096

struct conn {
    size_t len;
    char head[HEAD_CAP];
};

static struct conn *conns[MAX_FD];
static char answer[512];
static size_t answer_len;
static time_t answer_time;
static volatile sig_atomic_t stop;

static void on_signal(int sig)
{
    (void)sig;
    stop = 1;
}

static void drop(int ep, int fd)
{
    epoll_ctl(ep, EPOLL_CTL_DEL, fd, NULL);
    close(fd);
    free(conns[fd]);
    conns[fd] = NULL;
}

/* A few hundred bytes always fit an empty socket buffer; a client that is
 * gone already gets nothing, which is all it can get anyway. */
static void send_once(int fd, const char *data, size_t len)
{
    ssize_t n = write(fd, data, len);
    (void)n;
}

static void answer_and_close(int ep, int fd, int ok)
{
    static const char refusal[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
    if (ok) {
        time_t now = time(NULL);
        /* The Date only changes once a second, so the answer is rebuilt at most that often. */
        if (now != answer_time) {
            answer_len = bench_format_answer(answer, sizeof answer, now);
            answer_time = now;
        }
        send_once(fd, answer, answer_len);
    } else {
        send_once(fd, refusal, sizeof refusal - 1);
    }
    drop(ep, fd);
}

static void on_readable(int ep, int fd)
{
    struct conn *c = conns[fd];
    for (;;) {
        ssize_t n = read(fd, c->head + c->len, HEAD_CAP - 1 - c->len);
        if (n > 0) {
            c->len += (size_t)n;
            c->head[c->len] = '\0';
            if (strstr(c->head, "\r\n\r\n")) {
                answer_and_close(ep, fd, bench_request_ok(c->head, c->len));
                return;
            }
            if (c->len == HEAD_CAP - 1) {
                answer_and_close(ep, fd, 0);
                return;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        drop(ep, fd);
        return;
    }
}

static void on_acceptable(int ep, int lfd)
{
    for (;;) {
        int fd = accept4(lfd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (fd >= MAX_FD || !(conns[fd] = calloc(1, sizeof(struct conn)))) {
            close(fd);
            continue;
        }
        struct epoll_event ev = { .events = EPOLLIN | EPOLLRDHUP, .data.fd = fd };
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        /* The request is usually already queued: try it before waiting. */
        on_readable(ep, fd);
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    int port = atoi(argv[1]);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGPIPE, SIG_IGN);

    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr = { .sin_family = AF_INET, .sin_port = htons((uint16_t)port) };
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd, (struct sockaddr *)&addr, sizeof addr) < 0 || listen(lfd, 4096) < 0) {
        perror("bind/listen");
        return 1;
    }
    int ep = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event lev = { .events = EPOLLIN, .data.fd = lfd };
    epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &lev);
    printf("listening on 127.0.0.1:%d\n", port);
    fflush(stdout);

    struct epoll_event evs[256];
    while (!stop) {
        int n = epoll_wait(ep, evs, 256, 500);
        for (int i = 0; i < n; ++i) {
            int fd = evs[i].data.fd;
            if (fd == lfd)
                on_acceptable(ep, lfd);
            else if (conns[fd])
                on_readable(ep, fd);
        }
    }
    return 0;
}
