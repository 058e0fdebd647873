// The guest's side of the test rig, linked statically for the guest image.
//
//   rig mark begin|end        tell the chip's stand-in that a command starts
//                             or has ended (through /dev/parport0)
//   rig floor ppdev|direct N  the smallest loop that makes a tick's two
//                             accesses, N times; prints the nanoseconds
//   rig floor direct-read N   the same writing the bytes of a whole READ from
//                             a table, as the chip would see them from eepio
//   rig time PROGRAM ARG...   runs PROGRAM; prints the nanoseconds it took
//   rig exec PROGRAM ARG...   becomes PROGRAM with SIGINT and SIGQUIT at their
//                             defaults, which a shell's background job has
//                             ignored, as when started from a terminal
//
// A mark (marks.h) claims the port like any ppdev user, so an end mark
// waits for a print job that holds the port.

#include <fcntl.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/vm/marks.h"

namespace {

const char* device = "/dev/parport0";
constexpr unsigned short database = 0x378, statusport = 0x379;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "rig: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

std::int64_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void call(int fd, unsigned long request, void* arg, const char* name) {
    if (ioctl(fd, request, arg) < 0) die(std::string(device) + ": " + name);
}

int claim() {
    int fd = open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0) die(device);
    call(fd, PPCLAIM, nullptr, "PPCLAIM");
    return fd;
}

int marking(unsigned char code) {
    int fd = claim();
    unsigned char saved = 0;
    int dir = 1;
    call(fd, PPRCONTROL, &saved, "PPRCONTROL");
    call(fd, PPDATADIR, &dir, "PPDATADIR");
    call(fd, PPWCONTROL, &code, "PPWCONTROL");
    call(fd, PPWCONTROL, &saved, "PPWCONTROL");
    dir = 0;
    call(fd, PPDATADIR, &dir, "PPDATADIR");
    call(fd, PPRELEASE, nullptr, "PPRELEASE");
    close(fd);
    return 0;
}

// The clock bit as eepio's idle run drives it (low three ticks, high
// three), so that QEMU forwards as many of the writes as it does of eepio's.
unsigned char clockbit(long i) { return i % 6 >= 3 ? 0x02 : 0x00; }

int floor(const std::string& road, long n) {
    std::int64_t start = 0, end = 0;
    if (road == "ppdev") {
        int fd = claim();
        unsigned char reg = 0;
        start = now();
        for (long i = 0; i < n; ++i) {
            reg = clockbit(i);
            call(fd, PPWDATA, &reg, "PPWDATA");
            call(fd, PPRSTATUS, &reg, "PPRSTATUS");
        }
        end = now();
        call(fd, PPRELEASE, nullptr, "PPRELEASE");
        close(fd);
    } else if (road == "direct-read") {
        // The bytes of a whole READ, as eepio writes them, over and over.
        unsigned char wave[252];
        int t = 0;
        auto put = [&](int n, int cs, int di) {
            for (int k = 0; k < n; ++k, ++t) wave[t] = static_cast<unsigned char>(cs | di << 2 | (t % 6 >= 3 ? 2 : 0));
        };
        put(30, 0, 0);
        put(30, 1, 0);
        put(6, 1, 1); put(6, 1, 1); put(6, 1, 0);
        for (int k = 7; k >= 0; --k) put(6, 1, (5 >> k) & 1);
        put(96, 1, 0);
        put(30, 0, 0);
        if (ioperm(database, 2, 1) < 0) die("ioperm");
        unsigned char status[252];
        start = now();
        for (long i = 0; i < n; i += 252) {
            for (int k = 0; k < 252; ++k) {
                outb(wave[k], database);
                status[k] = inb(statusport);
            }
        }
        end = now();
        n = (n / 252 + (n % 252 != 0)) * 252;
        (void)status;
    } else if (road == "direct") {
        if (ioperm(database, 2, 1) < 0) die("ioperm");
        volatile unsigned char sink = 0;
        start = now();
        for (long i = 0; i < n; ++i) {
            outb(clockbit(i), database);
            sink = inb(statusport);
        }
        end = now();
        (void)sink;
    } else {
        std::fprintf(stderr, "rig: no road %s\n", road.c_str());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(end - start));
    return 0;
}

int timed(char** argv) {
    std::int64_t start = now();
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) die("waitpid");
    std::printf("%lld\n", static_cast<long long>(now() - start));
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int become(char** argv) {
    for (int sig : {SIGINT, SIGQUIT}) std::signal(sig, SIG_DFL);
    execvp(argv[0], argv);
    die(argv[0]);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "mark" && argc == 3 && std::strcmp(argv[2], "begin") == 0) return marking(mark::begin);
    if (what == "mark" && argc == 3 && std::strcmp(argv[2], "end") == 0) return marking(mark::end);
    if (what == "floor" && argc == 4) return floor(argv[2], std::atol(argv[3]));
    if (what == "time" && argc > 2) return timed(argv + 2);
    if (what == "exec" && argc > 2) return become(argv + 2);
    std::fputs("usage: rig mark begin|end | rig floor ppdev|direct N | rig time|exec PROGRAM [ARG...]\n", stderr);
    return 1;
}
