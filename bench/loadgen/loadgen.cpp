// SPDX-License-Identifier: MIT
// Closed-loop load generator for close-delimited HTTP answers: every request
// on a new TCP connection, every answer read to EOF and checked. Each worker
// thread drives its share of the connections through one epoll set.
//
// wrk and friends treat a body without Content-Length that ends at close as a
// read error, which is exactly what the servers under test send.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The path and query must agree byte for byte with BENCH_PARAMS and BENCH_CALLBACK in
// bench_answer.h: bench_request_ok() compares the start of the request with them and has the peer
// answer 400 on any difference.
const char kDefaultTarget[] = "/?params=eyJmdW5jdGlvbiI6ImlzX2luc3RhbGxlZCIsInRhc2tfaWQiOjF9&callback=cb";
// The same bytes as BENCH_BODY in bench_answer.h. If one side changes alone, every answer counts
// as bad.
const char kDefaultExpect[] =
    "cb('eyJjbGllbnRfdmVyc2lvbiI6IjAuOS44IiwiY29kZSI6MCwiZXJyb3IiOiJjb25uZWN0IGlzIG9rLiIsInRhc2tfaWQiOjF9')";
constexpr double kMaxSeconds = 600; // no run outlives this, whatever is asked
// Held inside each Slot, so a run takes 8 KiB of buffer per connection, allocated before the first
// connect.
constexpr size_t kAnswerCap = 8192;

struct Options {
    int port = 0;
    int concurrency = 1;
    // 0 or less lets parse() choose.
    int threads = 0;
    double duration = 5;
    double warmup = 1;
    long long requests = 0; // measured requests; 0 = until the duration ends
    int timeoutMs = 2000;
    bool show = false;
    std::string target = kDefaultTarget;
    std::string expect = kDefaultExpect;
};

// Steady clock, so a change of the system time cannot bend latencies, timeouts or the deadline.
// All times in Shared and Slot are on this clock and mean nothing outside the process.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reset covers ECONNRESET at any stage and EPIPE on send. ConnectOther takes the remaining
// failures of socket(), connect() and send(). Bad is an answer that fails the check, or a read
// error other than a reset.
enum class Outcome { Ok, Refused, Reset, ConnectOther, Bad, Timeout };

// One per worker, written only by that worker's thread. main() adds them up after the join, so no
// counter needs a lock.
struct Stats {
    std::vector<uint32_t> latencyUs;
    long long okAll = 0; // warm-up included, for the server's CPU time per answer
    long long ok = 0, refused = 0, reset = 0, connectOther = 0, bad = 0, timeout = 0;

    // Leaves okAll alone: finish() raises that one itself, because it also counts warm-up answers,
    // which never get here.
    void add(Outcome o)
    {
        switch (o) {
        case Outcome::Ok: ++ok; break;
        case Outcome::Refused: ++refused; break;
        case Outcome::Reset: ++reset; break;
        case Outcome::ConnectOther: ++connectOther; break;
        case Outcome::Bad: ++bad; break;
        case Outcome::Timeout: ++timeout; break;
        }
    }
    long long errors() const { return refused + reset + connectOther + bad + timeout; }
};

// main() fills in the plain fields before any thread starts and they stay fixed from then on, so
// workers read them without a lock. Only the atomics change during the run.
struct Shared {
    const Options *opt = nullptr;
    std::string request;
    sockaddr_in addr{};
    int64_t measureFrom = 0; // requests started before this are warm-up
    int64_t deadline = 0;
    std::atomic<bool> stop{false};
    // Finished requests of all workers that started after the warm-up, failed ones included;
    // compared with Options::requests.
    std::atomic<long long> measured{0};
    std::atomic<int64_t> stoppedAt{0};

    // Any worker may call this, several at once too. The exchange succeeds only while stoppedAt is
    // still 0, so the first caller's time stands and later calls cannot stretch the measured span.
    // Relaxed order is enough for the flag, as main() reads the results only after joining the
    // threads.
    void stopNow()
    {
        int64_t expected = 0;
        stoppedAt.compare_exchange_strong(expected, nowNs());
        stop.store(true, std::memory_order_relaxed);
    }
};

// Wants status 200 and a body that ends with expect; anything in front of that tail is accepted.
// showOne() adds the exact comparison.
bool answerIsGood(const char *data, size_t len, const std::string &expect)
{
    static const char ok11[] = "HTTP/1.1 200 ", ok10[] = "HTTP/1.0 200 ";
    // sizeof counts the closing NUL, hence the - 1: 13 bytes are compared. The length test comes
    // first so that memcmp never reads past a short answer.
    if (len < sizeof ok11 - 1 || (memcmp(data, ok11, sizeof ok11 - 1) && memcmp(data, ok10, sizeof ok10 - 1)))
        return false;
    const char *end = data + len;
    const char *sep = static_cast<const char *>(memmem(data, len, "\r\n\r\n", 4));
    if (!sep)
        return false;
    const char *body = sep + 4;
    // The size test has to come first: it keeps end - expect.size() inside the body, so header
    // bytes can never pass for part of the tail.
    return size_t(end - body) >= expect.size() && memcmp(end - expect.size(), expect.data(), expect.size()) == 0;
}

// One connection's place in the load, used again for request after request. fd is -1 whenever no
// socket is open, and finish(), the sweep and the final close all go by that.
struct Slot {
    enum State { Idle, Connecting, Reading } state = Idle;
    int fd = -1;
    // Taken before socket(), so latency and timeout both include the connection setup.
    int64_t started = 0;
    size_t len = 0;
    bool overflow = false;
    char buf[kAnswerCap];
};

// Owns a fixed set of slots and keeps each one busy: start() opens a connection, onEvent() carries
// it through connect, send and read, finish() books the result and queues the slot, restartAll()
// starts it again. Everything but Shared belongs to the one thread in run().
class Worker {
public:
    Worker(Shared &shared, int slots) : shared_(shared), slots_(size_t(slots)) {}

    void run()
    {
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        for (Slot &s : slots_)
            start(s);
        // Takes up the slots whose first connect failed at once; they have no socket that could
        // wake the loop.
        restartAll();
        epoll_event events[256];
        int64_t lastSweep = nowNs();
        while (!shared_.stop.load(std::memory_order_relaxed)) {
            // The 20 ms limit lets the loop see the deadline, a stop from another worker and
            // overdue slots even when no socket has anything to report.
            const int n = epoll_wait(ep_, events, 256, 20);
            // Finished slots are only restarted after the whole batch, so an event gathered for an
            // old connection cannot reach the slot's next one.
            for (int i = 0; i < n; ++i)
                onEvent(slots_[events[i].data.u32], events[i].events);
            restartAll();
            const int64_t now = nowNs();
            if (now >= shared_.deadline)
                shared_.stopNow();
            // The sweep walks every slot, so it runs at most once in 50 ms; a timeout is therefore
            // noticed a little after its limit.
            if (now - lastSweep > 50'000'000) {
                sweepTimeouts(now);
                lastSweep = now;
                restartAll();
            }
        }
        // Requests still open at the stop are dropped without being counted as either answers or
        // errors.
        for (Slot &s : slots_)
            if (s.fd >= 0)
                close(s.fd);
        close(ep_);
    }

    Stats stats;

private:
    void start(Slot &s)
    {
        if (shared_.stop.load(std::memory_order_relaxed))
            return;
        s.len = 0;
        s.overflow = false;
        s.started = nowNs();
        s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s.fd < 0) {
            finish(s, Outcome::ConnectOther);
            return;
        }
        epoll_event ev{};
        // The slot's index, which run() uses to find it again. slots_ never changes size after
        // construction, so indexes and the pointers in idle_ stay valid.
        ev.data.u32 = uint32_t(&s - slots_.data());
        // A connect that completes at once skips the Connecting state: the request goes out here
        // and the socket is registered for reading only.
        if (connect(s.fd, reinterpret_cast<const sockaddr *>(&shared_.addr), sizeof shared_.addr) == 0) {
            // On failure finish() has already closed the socket, so it must not be registered
            // below.
            if (!sendRequest(s))
                return;
            ev.events = EPOLLIN;
        } else if (errno == EINPROGRESS) {
            s.state = Slot::Connecting;
            ev.events = EPOLLOUT;
        } else {
            // errno is read while the argument is built, before finish() calls close() and may
            // change it.
            finish(s, errno == ECONNREFUSED ? Outcome::Refused : Outcome::ConnectOther);
            return;
        }
        epoll_ctl(ep_, EPOLL_CTL_ADD, s.fd, &ev);
    }

    bool sendRequest(Slot &s)
    {
        s.state = Slot::Reading;
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would
        // end the whole process.
        const ssize_t n = send(s.fd, shared_.request.data(), shared_.request.size(), MSG_NOSIGNAL);
        if (n == ssize_t(shared_.request.size()))
            return true;
        // A request this small goes out whole or not at all.
        finish(s, (n < 0 && (errno == ECONNRESET || errno == EPIPE)) ? Outcome::Reset : Outcome::ConnectOther);
        return false;
    }

    void onEvent(Slot &s, uint32_t events)
    {
        if (s.fd < 0)
            return;
        // A non-blocking connect reports its end as writable, whether it worked or not; SO_ERROR
        // tells which.
        if (s.state == Slot::Connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err) {
                finish(s, err == ECONNREFUSED ? Outcome::Refused
                                              : (err == ECONNRESET ? Outcome::Reset : Outcome::ConnectOther));
                return;
            }
            if (!(events & EPOLLOUT))
                return;
            if (!sendRequest(s))
                return;
            // Stop waiting for EPOLLOUT: the socket stays writable, so epoll_wait would return at
            // once, over and over, until the answer came.
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = uint32_t(&s - slots_.data());
            epoll_ctl(ep_, EPOLL_CTL_MOD, s.fd, &ev);
            return;
        }
        // Reads until the socket is empty or at EOF, so an answer that has fully arrived is
        // finished in a single event.
        for (;;) {
            char *dst = s.buf + s.len;
            size_t room = kAnswerCap - s.len;
            char scratch[4096];
            if (room == 0) {
                // Only the tail is checked, so an oversized answer keeps its last bytes.
                s.overflow = true;
                dst = scratch;
                room = sizeof scratch;
            }
            const ssize_t n = read(s.fd, dst, room);
            if (n > 0) {
                if (dst == scratch) {
                    const size_t keep = kAnswerCap - size_t(n);
                    memmove(s.buf, s.buf + n, keep);
                    memcpy(s.buf + keep, scratch, size_t(n));
                } else {
                    s.len += size_t(n);
                }
                continue;
            }
            // EOF is the only end mark of a close-delimited answer, so the check has to wait for
            // it.
            if (n == 0) {
                const bool good = !s.overflow && answerIsGood(s.buf, s.len, shared_.opt->expect);
                finish(s, good ? Outcome::Ok : Outcome::Bad);
                return;
            }
            // The set is level-triggered: whatever is still unread is reported again by the next
            // epoll_wait.
            if (errno == EAGAIN || errno == EINTR)
                return;
            finish(s, errno == ECONNRESET ? Outcome::Reset : Outcome::Bad);
            return;
        }
    }

    // Every attempt ends here exactly once, whatever its outcome, even when socket() gave no
    // descriptor.
    void finish(Slot &s, Outcome outcome)
    {
        // Taken first, so that close() and the bookkeeping do not add to the latency.
        const int64_t end = nowNs();
        if (s.fd >= 0) {
            close(s.fd); // closing drops it from the epoll set too
            s.fd = -1;
        }
        s.state = Slot::Idle;
        if (outcome == Outcome::Ok)
            ++stats.okAll;
        // The start decides: a request begun in the warm-up stays out of the figures even if it
        // ends after it.
        if (s.started >= shared_.measureFrom && !shared_.stop.load(std::memory_order_relaxed)) {
            stats.add(outcome);
            // Nanoseconds to whole microseconds, rounded down: 1,234,567 ns is stored as 1234.
            // Only good answers leave a latency, so timeouts and refusals do not shift the
            // percentiles.
            if (outcome == Outcome::Ok)
                stats.latencyUs.push_back(uint32_t(std::min<int64_t>((end - s.started) / 1000, UINT32_MAX)));
            // fetch_add returns the old value, so + 1 is this request's own number and the one
            // that reaches the limit stops all workers.
            const long long done = shared_.measured.fetch_add(1, std::memory_order_relaxed) + 1;
            if (shared_.opt->requests > 0 && done >= shared_.opt->requests)
                shared_.stopNow();
        }
        idle_.push_back(&s);
    }

    // Restarts happen here rather than inside finish(), so that a server that
    // refuses at once cannot drive start() and finish() into each other.
    void restartAll()
    {
        // Slots that fail again at once wait for the next turn of the loop.
        std::vector<Slot *> now;
        // start() can call finish(), which appends to idle_. Walking a swapped-out list keeps that
        // from invalidating the loop.
        now.swap(idle_);
        for (Slot *s : now)
            start(*s);
    }

    void sweepTimeouts(int64_t now)
    {
        // Widened before the multiplication: in a 32-bit int anything from 2148 ms up would
        // overflow.
        const int64_t limit = int64_t(shared_.opt->timeoutMs) * 1'000'000;
        for (Slot &s : slots_)
            if (s.fd >= 0 && now - s.started > limit)
                finish(s, Outcome::Timeout);
    }

    Shared &shared_;
    std::vector<Slot> slots_;
    std::vector<Slot *> idle_;
    int ep_ = -1;
};

[[noreturn]] void usage(const char *argv0, int code)
{
    std::fprintf(code ? stderr : stdout,
                 "usage: %s --port P [--concurrency C] [--duration S] [--requests N] [--warmup S]\n"
                 "          [--threads T] [--timeout-ms MS] [--target PATH?QUERY] [--expect BODY-TAIL] [--show]\n"
                 "  New connection per request, answer read to EOF, status 200 and body tail checked.\n"
                 "  Stops at --duration seconds (<= %.0f) or after --requests measured requests,\n"
                 "  whichever comes first. --show sends one request, prints the raw answer and\n"
                 "  exits 0 only if its body is exactly BODY-TAIL.\n",
                 argv0, kMaxSeconds);
    std::exit(code);
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the value after an option and moves i past it, so the loop does not read it as an
        // option. A missing value ends in usage().
        auto next = [&]() -> const char * {
            if (i + 1 >= argc)
                usage(argv[0], 2);
            return argv[++i];
        };
        if (a == "--port") o.port = std::atoi(next());
        else if (a == "--concurrency" || a == "-c") o.concurrency = std::atoi(next());
        else if (a == "--threads") o.threads = std::atoi(next());
        else if (a == "--duration" || a == "-d") o.duration = std::atof(next());
        else if (a == "--warmup") o.warmup = std::atof(next());
        else if (a == "--requests" || a == "-n") o.requests = std::atoll(next());
        else if (a == "--timeout-ms") o.timeoutMs = std::atoi(next());
        else if (a == "--target") o.target = next();
        else if (a == "--expect") o.expect = next();
        else if (a == "--show") o.show = true;
        else if (a == "--help" || a == "-h") usage(argv[0], 0);
        else usage(argv[0], 2);
    }
    // atoi gives 0 for text that is no number, so "--port abc" is turned away here as well.
    if (o.port <= 0 || o.port > 65535 || o.concurrency < 1 || o.duration <= 0 || o.warmup < 0 || o.timeoutMs < 1)
        usage(argv[0], 2);
    o.duration = std::min(o.duration, kMaxSeconds);
    o.warmup = std::min(o.warmup, kMaxSeconds);
    // Uses the CPUs this process is allowed to run on, not all in the machine. 64 connections on
    // 16 CPUs give 4 threads, 2 connections give 2.
    if (o.threads <= 0) {
        cpu_set_t set;
        int cpus = 1;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            cpus = CPU_COUNT(&set);
        o.threads = std::min({o.concurrency, cpus, 4});
    }
    // Holds for an explicit --threads too: 8 threads for 3 connections become 3, so no worker is
    // left without a slot.
    o.threads = std::min(o.threads, o.concurrency);
    return o;
}

// One blocking request outside the worker machinery. Returns 0 for the exact answer, 1 for a
// failed connect, send or read, and 3 for an answer that differs.
int showOne(const Shared &shared)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // 2500 ms becomes 2 s and 500000 us. The limit applies to each read, not to the answer as a
    // whole.
    timeval tv{shared.opt->timeoutMs / 1000, (shared.opt->timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&shared.addr), sizeof shared.addr) != 0) {
        std::perror("connect");
        return 1;
    }
    if (send(fd, shared.request.data(), shared.request.size(), MSG_NOSIGNAL) != ssize_t(shared.request.size())) {
        std::perror("send");
        return 1;
    }
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        answer.append(buf, size_t(n));
    close(fd);
    if (n < 0) {
        std::perror("read");
        return 1;
    }
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    // Stricter than under load: the body must be exactly the expected bytes.
    const size_t sep = answer.find("\r\n\r\n");
    // Compares everything after the header block, so extra bytes on either side of the expected
    // body fail. The status line is left to answerIsGood().
    const bool exact = sep != std::string::npos && answer.compare(sep + 4, std::string::npos, shared.opt->expect) == 0;
    return exact && answerIsGood(answer.data(), answer.size(), shared.opt->expect) ? 0 : 3;
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = parse(argc, argv);
    Shared shared;
    shared.opt = &opt;
    shared.request = "GET " + opt.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    shared.addr.sin_family = AF_INET;
    shared.addr.sin_port = htons(uint16_t(opt.port));
    shared.addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (opt.show)
        return showOne(shared);

    const int64_t t0 = nowNs();
    // The duration counts from the end of the warm-up: with 1 s and 5 s, measuring runs from
    // second 1 to second 6.
    shared.measureFrom = t0 + int64_t(opt.warmup * 1e9);
    shared.deadline = shared.measureFrom + int64_t(opt.duration * 1e9);

    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < opt.threads; ++t) {
        // The remainder goes to the first workers: 10 connections on 4 threads give 3, 3, 2 and 2.
        const int slots = opt.concurrency / opt.threads + (t < opt.concurrency % opt.threads ? 1 : 0);
        workers.push_back(std::make_unique<Worker>(shared, slots));
    }
    std::vector<std::thread> threads;
    // The lambda refers to the element inside workers, so that vector must not change until the
    // threads are joined.
    for (auto &w : workers)
        threads.emplace_back([&w] { w->run(); });
    for (auto &t : threads)
        t.join();

    Stats all;
    for (auto &w : workers) {
        Stats &s = w->stats;
        all.latencyUs.insert(all.latencyUs.end(), s.latencyUs.begin(), s.latencyUs.end());
        all.okAll += s.okAll, all.ok += s.ok, all.refused += s.refused, all.reset += s.reset;
        all.connectOther += s.connectOther, all.bad += s.bad, all.timeout += s.timeout;
    }
    // Up to the first stopNow(), which with --requests can come well before the deadline.
    const double elapsed = double(shared.stoppedAt.load() - shared.measureFrom) / 1e9;
    // Picks the value at rank p * size, held to the last index: with 1000 samples p50 is index
    // 500. nth_element reorders the vector but loses nothing, so the calls can follow one another.
    auto pct = [&](double p) -> unsigned {
        if (all.latencyUs.empty())
            return 0;
        const size_t k = std::min(all.latencyUs.size() - 1, size_t(p * double(all.latencyUs.size())));
        std::nth_element(all.latencyUs.begin(), all.latencyUs.begin() + long(k), all.latencyUs.end());
        return all.latencyUs[k];
    };
    const unsigned p50 = pct(0.50), p99 = pct(0.99), p999 = pct(0.999);
    // nth_element leaves the vector only partly ordered, so the maximum needs a full scan.
    const unsigned maxUs = all.latencyUs.empty() ? 0 : *std::max_element(all.latencyUs.begin(), all.latencyUs.end());
    const double rps = elapsed > 0 ? double(all.ok) / elapsed : 0;

    std::printf("port %d  concurrency %d  threads %d  measured %.2f s (after %.1f s warm-up)\n", opt.port,
                opt.concurrency, opt.threads, elapsed, opt.warmup);
    std::printf("  requests/s %.0f   ok %lld   errors %lld (refused %lld, reset %lld, connect %lld, bad %lld, "
                "timeout %lld)\n",
                rps, all.ok, all.errors(), all.refused, all.reset, all.connectOther, all.bad, all.timeout);
    std::printf("  latency us: p50 %u  p99 %u  p99.9 %u  max %u\n", p50, p99, p999, maxUs);
    // The same figures as key=value pairs on one line. ok_all includes the warm-up, so it can
    // exceed ok.
    std::printf("RESULT rps=%.0f p50_us=%u p99_us=%u p999_us=%u max_us=%u ok=%lld errors=%lld refused=%lld "
                "reset=%lld connect=%lld bad=%lld timeout=%lld elapsed=%.3f ok_all=%lld\n",
                rps, p50, p99, p999, maxUs, all.ok, all.errors(), all.refused, all.reset, all.connectOther, all.bad,
                all.timeout, elapsed, all.okAll);
    return 0;
}
