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
//   rig gpio find LABEL       the gpiochip of that label: its node and lines
//   rig gpio read CHIP ADDR   clocks a READ of word ADDR out of a 93C46 on
//                             lines 0-3 (CS, SK, DI, DO); prints the word
//   rig gpio request CHIP     requests lines 0-3 as eepio does, lets go
//   rig gpio hold CHIP LINE   holds one line (consumer "holder") until a
//                             signal; prints "held" once it does
//   rig gpio detach CHIP PORT with lines 0-3 requested, detaches vhci_hcd's
//                             PORT and goes on until a call fails; names it
//   rig floor gpio N CHIP     the smallest loop of a tick's two calls there
//   rig serial TTY            opens a serial port, 9600 8N1 raw, writes a
//                             line, reads for 0.2 s, closes; prints counts
//   rig ch341a leave NODE     sends the CH341A at NODE a UIO packet of five
//                             reads and ends without reading their replies,
//                             as a command killed between the two would
//   rig ftdi leave NODE       puts the FTDI board at NODE in synchronous
//                             bit-bang and sends it five bytes, all low, and
//                             ends without reading their samples
//
// A mark (marks.h) claims the port like any ppdev user, so an end mark
// waits for a print job that holds the port.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <linux/gpio.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <linux/usbdevice_fs.h>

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

// The gpiochip's lines 0-3 as eepio's gpio road wires them: CS, SK, DI
// (the bits of the port's data register: 0x01, 0x02, 0x04) and DO.
constexpr unsigned dobit = 3;

int openchip(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) die(path);
    return fd;
}

// CS, SK and DI outputs starting low, DO an input pulled up; -1 with errno
// set when the kernel refuses.
int request(int chip, const char* consumer) {
    gpio_v2_line_request r{};
    for (unsigned i = 0; i < 4; ++i) r.offsets[i] = i;
    std::snprintf(r.consumer, sizeof r.consumer, "%s", consumer);
    r.num_lines = 4;
    r.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    r.config.num_attrs = 2;
    r.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    r.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
    r.config.attrs[0].mask = 1U << dobit;
    r.config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    r.config.attrs[1].attr.values = 0;
    r.config.attrs[1].mask = 0x7;
    if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &r) < 0) return -1;
    return r.fd;
}

int requested(const std::string& path) {
    int chip = openchip(path);
    int lines = request(chip, "rig");
    if (lines < 0) die(path + ": GPIO_V2_GET_LINE_IOCTL");
    close(chip);
    return lines;
}

// One tick: a set of CS, SK and DI, then a get of DO. False, with errno,
// when a call fails; which names it.
bool tick(int lines, unsigned w, bool& dout, const char*& which) {
    gpio_v2_line_values v{};
    v.bits = w & 0x7U;
    v.mask = 0x7;
    which = "GPIO_V2_LINE_SET_VALUES_IOCTL";
    if (ioctl(lines, GPIO_V2_LINE_SET_VALUES_IOCTL, &v) < 0) return false;
    v.bits = 0;
    v.mask = 1U << dobit;
    which = "GPIO_V2_LINE_GET_VALUES_IOCTL";
    if (ioctl(lines, GPIO_V2_LINE_GET_VALUES_IOCTL, &v) < 0) return false;
    dout = (v.bits >> dobit & 1U) != 0;
    return true;
}

bool tick(int lines, unsigned w, const std::string& path) {
    bool dout = false;
    const char* which = "";
    if (!tick(lines, w, dout, which)) die(path + ": " + which);
    return dout;
}

int gpiofind(const std::string& label) {
    DIR* d = opendir("/dev");
    if (!d) die("/dev");
    int found = 1;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("gpiochip", 0) != 0) continue;
        int fd = open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        gpiochip_info info{};
        if (fd >= 0 && ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0 && label == info.label) {
            std::printf("/dev/%s %u\n", name.c_str(), info.lines);
            found = 0;
        }
        if (fd >= 0) close(fd);
    }
    closedir(d);
    return found;
}

// READ of a 93C46 in 16-bit organisation: a tick low, CS, the start bit and
// opcode 10, six address bits, then sixteen data bits; DI is taken and DO
// moves on each rising SK, so DO is sampled in the tick that raises SK.
int gpioread(const std::string& path, unsigned addr) {
    int lines = requested(path);
    constexpr unsigned cs = 0x01, sk = 0x02, di = 0x04;
    tick(lines, 0, path);
    tick(lines, cs, path);
    const unsigned head = 0x180U | (addr & 0x3FU);  // 1 10 AAAAAA
    bool dummy = true;
    for (int i = 8; i >= 0; --i) {
        unsigned d = (head >> i & 1U) ? di : 0;
        tick(lines, cs | d, path);
        dummy = tick(lines, cs | sk | d, path);
    }
    unsigned word = 0;
    for (int i = 0; i < 16; ++i) {
        tick(lines, cs, path);
        word = word << 1 | (tick(lines, cs | sk, path) ? 1U : 0U);
    }
    tick(lines, 0, path);
    close(lines);
    if (dummy) {
        std::fprintf(stderr, "rig: %s: no dummy 0 after the address\n", path.c_str());
        return 2;
    }
    std::printf("%04x\n", word);
    return 0;
}

int gpiorequest(const std::string& path) {
    close(requested(path));
    std::puts("ok");
    return 0;
}

int gpiohold(const std::string& path, unsigned line) {
    int chip = openchip(path);
    gpio_v2_line_request r{};
    r.offsets[0] = line;
    std::snprintf(r.consumer, sizeof r.consumer, "holder");
    r.num_lines = 1;
    r.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &r) < 0) die(path + ": GPIO_V2_GET_LINE_IOCTL");
    std::puts("held");
    std::fflush(stdout);
    for (;;) pause();
}

int gpiodetach(const std::string& path, const std::string& port) {
    int lines = requested(path);
    tick(lines, 0, path);
    const char* file = "/sys/devices/platform/vhci_hcd.0/detach";
    int f = open(file, O_WRONLY | O_CLOEXEC);
    if (f < 0 || write(f, port.data(), port.size()) != static_cast<ssize_t>(port.size())) die(file);
    close(f);
    // vhci_hcd lets go of the device in a thread of its own: a transfer
    // already on its way may still be answered.
    for (long n = 0; n < 2000; ++n) {
        bool dout = false;
        const char* which = "";
        if (!tick(lines, 0, dout, which)) {
            int e = errno;
            std::printf("after %ld ticks: %s: %s\n", n, which, std::strerror(e));
            return 0;
        }
    }
    std::fprintf(stderr, "rig: %s: still answers after the detach\n", path.c_str());
    return 1;
}

// Sends a bridge five ticks' worth on its bulk OUT endpoint 2 and ends
// without reading what they bring back: an FTDI board is first put in
// synchronous bit-bang, all pins driven.
int leave(const std::string& kind, const std::string& node) {
    int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) die(node);
    unsigned int interface = 0;
    if (ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0) die(node + ": USBDEVFS_CLAIMINTERFACE");
    // The CH341A's UIO stream command, five reads of D0..D7, the end mark;
    // an FTDI board's five bytes, each a tick with every line low.
    unsigned char uio[] = {0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20};
    unsigned char low[5] = {};
    if (kind == "ftdi") {
        usbdevfs_ctrltransfer mode{};
        mode.bRequestType = 0x40;
        mode.bRequest = 0x0b;  // set bit mode
        mode.wValue = 0x04 << 8 | 0xFF;
        mode.wIndex = 1;  // interface A
        mode.timeout = 2000;
        if (ioctl(fd, USBDEVFS_CONTROL, &mode) < 0) die(node + ": USBDEVFS_CONTROL");
    }
    usbdevfs_bulktransfer out{};
    out.ep = 0x02;
    out.len = kind == "ftdi" ? sizeof low : sizeof uio;
    out.timeout = 2000;
    out.data = kind == "ftdi" ? low : uio;
    if (ioctl(fd, USBDEVFS_BULK, &out) != static_cast<int>(out.len)) die(node + ": USBDEVFS_BULK");
    close(fd);
    std::puts("left 5");
    return 0;
}

int serial(const std::string& tty) {
    int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) die(tty);
    termios t{};
    if (tcgetattr(fd, &t) != 0) die(tty + ": tcgetattr");
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(fd, TCSANOW, &t) != 0) die(tty + ": tcsetattr");
    const char line[] = "eepio\n";
    ssize_t wrote = write(fd, line, sizeof line - 1);
    if (wrote < 0) die(tty + ": write");
    if (tcdrain(fd) != 0) die(tty + ": tcdrain");
    long got = 0;
    std::int64_t end = now() + 200000000;
    while (now() < end) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>((end - now()) / 1000000) + 1);
        if (r < 0) die(tty + ": poll");
        if (r == 0) break;
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) die(tty + ": read");
        got += n;
    }
    if (close(fd) != 0) die(tty + ": close");
    std::printf("wrote %ld read %ld\n", static_cast<long>(wrote), got);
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
        auto put = [&](int ticks, int cs, int di) {
            for (int k = 0; k < ticks; ++k, ++t)
                wave[t] = static_cast<unsigned char>(cs | di << 2 | (t % 6 >= 3 ? 2 : 0));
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
    } else if (road.rfind("/dev/gpiochip", 0) == 0) {
        int lines = requested(road);
        start = now();
        for (long i = 0; i < n; ++i) tick(lines, clockbit(i), road);
        end = now();
        close(lines);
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
    if (what == "floor" && argc == 5 && std::strcmp(argv[2], "gpio") == 0) return floor(argv[4], std::atol(argv[3]));
    const std::string sub = argc > 2 ? argv[2] : "";
    if (what == "gpio" && sub == "find" && argc == 4) return gpiofind(argv[3]);
    if (what == "gpio" && sub == "read" && argc == 5) return gpioread(argv[3], static_cast<unsigned>(std::atoi(argv[4])));
    if (what == "gpio" && sub == "request" && argc == 4) return gpiorequest(argv[3]);
    if (what == "gpio" && sub == "hold" && argc == 5) return gpiohold(argv[3], static_cast<unsigned>(std::atoi(argv[4])));
    if (what == "gpio" && sub == "detach" && argc == 5) return gpiodetach(argv[3], argv[4]);
    if (what == "serial" && argc == 3) return serial(argv[2]);
    if ((what == "ch341a" || what == "ftdi") && sub == "leave" && argc == 4) return leave(what, argv[3]);
    if (what == "time" && argc > 2) return timed(argv + 2);
    if (what == "exec" && argc > 2) return become(argv + 2);
    std::fputs("usage: rig mark begin|end | rig floor ppdev|direct N | rig floor gpio N CHIP | rig time|exec PROGRAM [ARG...]\n"
               "       rig gpio find LABEL | rig gpio read|request|hold|detach CHIP [ADDR|LINE|PORT] | rig serial TTY\n"
               "       rig ch341a|ftdi leave NODE\n",
               stderr);
    return 1;
}
