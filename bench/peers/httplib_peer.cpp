// SPDX-License-Identifier: MIT
// cpp-httplib answering the benchmark request. It always sends a
// Content-Length; that is its way and is left as it is.
#include "bench_answer.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    httplib::Server server;
    // Each run reuses the port while the last run's closed connections still
    // linger in TIME_WAIT.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.Get("/", [](const httplib::Request &req, httplib::Response &res) {
        if (req.get_param_value("params") != BENCH_PARAMS || req.get_param_value("callback") != BENCH_CALLBACK) {
            res.status = 400;
            return;
        }
        char date[64];
        res.set_header("Date", std::string(date, bench_http_date(date, sizeof date, time(nullptr))));
        res.set_content(BENCH_BODY, "text/plain");
    });
    const int port = std::atoi(argv[1]);
    if (!server.bind_to_port("127.0.0.1", port)) {
        std::fprintf(stderr, "bind on %d failed\n", port);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
