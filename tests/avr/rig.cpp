// The simulator rig of the firmware: see rig.h.

#include "rig.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "avr_ioport.h"
#include "avr_uart.h"
#include "sim_avr.h"
#include "sim_cycle_timers.h"
#ifndef EEPIO_RIG_HEXONLY
#include "sim_elf.h"
#endif
#include "sim_hex.h"
#include "sim_io.h"
#include "sim_irq.h"

// libsimavr does not give back all it allocates (its interrupt lines, the
// symbols it reads from the .elf) when a simulation ends: not this rig's
// to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace test {

namespace {
constexpr std::uint16_t portbaddr = 0x25;   // PORTB in data space
constexpr std::uint16_t gpior0addr = 0x3E;  // the firmware's mark of a run being played
constexpr std::uint8_t csbit = 1 << 2, dibit = 1 << 3, dobit = 1 << 4, skbit = 1 << 5;
constexpr std::uint64_t hz = 16000000;
}  // namespace

struct avrhooks {
    static void portb(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param) {
        avr->data[addr] = v;
        static_cast<avrrig*>(param)->portb(v);
    }
    static void gpior0(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param) {
        avr->data[addr] = v;
        static_cast<avrrig*>(param)->gpior0(v);
    }
    static void uartout(avr_irq_t*, uint32_t v, void* param) {
        static_cast<avrrig*>(param)->uartout(static_cast<std::uint8_t>(v));
    }
    static avr_cycle_count_t settle(avr_t*, avr_cycle_count_t, void* param) {
        auto* rig = static_cast<avrrig*>(param);
        rig->dolevel = rig->dopending;
        avr_raise_irq(rig->dopin, rig->dolevel);
        return 0;
    }
    static void xon(avr_irq_t*, uint32_t, void* param) { static_cast<avrrig*>(param)->xoff = false; }
    static void xoff(avr_irq_t*, uint32_t, void* param) { static_cast<avrrig*>(param)->xoff = true; }
};

namespace {
sim::config onboardclock(sim::config c, const avrrig* rig) {
    if (c.cyclens > 0 && !c.clock) c.clock = [rig] { return rig->ns(); };
    return c;
}
std::uint64_t cyclesof(std::int64_t ns) { return static_cast<std::uint64_t>(ns) * hz / 1000000000U; }
}  // namespace

avrrig::avrrig(const std::string& elf, const sim::config& c) : chip(onboardclock(c, this)) {
    boot(elf);
    int s = -1;
    if (openpty(&master, &s, nullptr, nullptr, nullptr) < 0) throw std::runtime_error("openpty failed");
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    char name[128];
    ttyname_r(s, name, sizeof name);
    slave = name;
    ::close(s);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    start();
}

avrrig::avrrig(const std::string& elf, sender send, ticker tick) : out(std::move(send)), ontick(std::move(tick)) {
    boot(elf);
    start();
}

void avrrig::boot(const std::string& elf) {
    avr = avr_make_mcu_by_name("atmega328p");
    if (!avr) throw std::runtime_error("simavr has no atmega328p");
    avr_init(avr);
    if (elf.ends_with(".hex")) {
        // The file a board is flashed with. The emulator of the vm test is
        // linked statically, and Debian 13's libelf.a does not link so (it
        // wants elfutils' own internal library): it takes the .hex.
        std::uint32_t size = 0, start = 0;
        std::uint8_t* code = read_ihex_file(elf.c_str(), &size, &start);
        if (!code) throw std::runtime_error("cannot read " + elf);
        avr_loadcode(avr, code, size, start);
        std::free(code);
    } else {
#ifdef EEPIO_RIG_HEXONLY
        throw std::runtime_error("this rig takes the firmware as a .hex: " + elf);
#else
        elf_firmware_t f{};
        if (elf_read_firmware(elf.c_str(), &f) != 0) throw std::runtime_error("cannot read " + elf);
        avr_load_firmware(avr, &f);  // copied into the AVR's own flash
        std::free(f.flash);
        std::free(f.eeprom);
        std::free(f.fuse);
        std::free(f.lockbits);
#endif
    }
    avr->frequency = hz;
    avr->log = 0;
}

namespace {
// The firmware polls its UART: no sleeping in the simulator for that.
void nosleep(avr_t* avr) {
    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~static_cast<uint32_t>(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
}
}  // namespace

void avrrig::start() {
    avr_register_io_write(avr, portbaddr, avrhooks::portb, this);
    avr_register_io_write(avr, gpior0addr, avrhooks::gpior0, this);
    dopin = avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), 4);
    uartin = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), avrhooks::uartout, this);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), avrhooks::xon, this);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF), avrhooks::xoff, this);
    nosleep(avr);
    dolevel = dopending = (ontick ? false : chip.dout()) ? 1 : 0;
    avr_raise_irq(dopin, dolevel);
    runner = std::thread([this] { loop(); });
    // Past the firmware's start (its table of lines, its UART set up), so
    // that the first hello is not lost while a board would still be in it.
    for (;;) {
        if (held([&] { return avr->cycle > 50000; })) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void avrrig::give(const std::uint8_t* bytes, std::size_t n) {
    if (fed == toboard.size()) {
        toboard.clear();
        fed = 0;
    }
    toboard.insert(toboard.end(), bytes, bytes + n);
}

void avrrig::reset() {
    before += avr->cycle;
    avr_reset(avr);
    nosleep(avr);
    toboard.clear();
    fed = 0;
    xoff = false;
    dolevel = dopending = 0;
    avr_raise_irq(dopin, 0);
}

avrrig::~avrrig() {
    stop = true;
    runner.join();
    if (master >= 0) ::close(master);
    avr_terminate(avr);
    std::free(avr);
}

std::uint8_t avrrig::lines() const {
    const std::uint8_t v = avr->data[portbaddr];
    return static_cast<std::uint8_t>((v & csbit ? 1 : 0) | (v & skbit ? 2 : 0) | (v & dibit ? 4 : 0));
}

std::uint64_t avrrig::cycle() const { return avr->cycle; }

std::int64_t avrrig::ns() const { return static_cast<std::int64_t>((before + avr->cycle) * 1000000000U / hz); }

void avrrig::wait(unsigned ms) {
    const std::uint64_t until = held([&] { return avr->cycle; }) + ms * (hz / 1000);
    while (held([&] { return avr->cycle; }) < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void avrrig::portb(std::uint8_t v) {
    const std::uint8_t w = static_cast<std::uint8_t>((v & csbit ? 1 : 0) | (v & skbit ? 2 : 0) | (v & dibit ? 4 : 0));
    if (!(v & dobit)) rests.push_back(0xFF);  // DO's pull-up turned off: never meant
    if (avr->data[gpior0addr] != 1) {
        rests.push_back(w);
        return;
    }
    bool dout;
    if (ontick) {
        dout = ontick(w);
    } else {
        chip.out(w);
        dout = chip.dout();
    }
    seen.push_back(w);
    if (cycles) at.push_back(avr->cycle);
    // DO reaches the pin a chip's propagation delay after the edge, and the
    // AVR reads its pins through a synchronizer: a read one cycle after the
    // drive sees DO as it was before it, as on a board. Until then the chip
    // holds DO where it was (libsimavr's pull-up acts on every write of
    // PORTB, as if nothing drove the pin).
    avr_raise_irq(dopin, dolevel);
    dopending = dout ? 1 : 0;
    avr_cycle_timer_register(avr, dodelay, avrhooks::settle, this);
    if (unplugafter >= 0 && static_cast<long>(seen.size()) >= unplugafter && master >= 0) {
        ::close(master);
        master = -1;
    }
}

void avrrig::gpior0(std::uint8_t v) {
    if (v == 1) starts.push_back(seen.size());
}

void avrrig::uartout(std::uint8_t b) {
    const long n = sent++;
    if (n == dropat) return;
    if (fromboard.empty()) heldfrom = before + avr->cycle;
    fromboard.push_back(n == flipat ? static_cast<std::uint8_t>(b ^ 0x10) : b);
}

// Bytes between the pseudo-terminal and the UART: the host's into the
// UART's input while it has room, the firmware's out to the host.
void avrrig::feed() {
    if (out) {
        for (std::uint8_t b : fromboard) out(b);
        fromboard.clear();
        if (fed < toboard.size() && !xoff) avr_raise_irq(uartin, toboard[fed++]);
        return;
    }
    if (master < 0) {
        fromboard.clear();
        return;
    }
    const std::uint64_t now = before + avr->cycle;
    if (!fromboard.empty() && released(now)) {
        const ssize_t k = ::write(master, fromboard.data(), fromboard.size());
        if (k > 0) fromboard.erase(fromboard.begin(), fromboard.begin() + k);
    }
    if (fed == toboard.size()) {
        toboard.resize(256);
        const ssize_t k = ::read(master, toboard.data(), toboard.size());
        toboard.resize(k > 0 ? static_cast<std::size_t>(k) : 0);
        fed = 0;
    }
    if (fed < toboard.size() && !xoff && now >= nextfeed) {
        avr_raise_irq(uartin, toboard[fed++]);
        nextfeed = now + cyclesof(serial.feedns);
    }
}

// Whether the board's bytes held go to the host now, as the USB serial
// chip would send them.
bool avrrig::released(std::uint64_t now) const {
    if (serial.holdns <= 0) return true;
    if (serial.most > 0 && fromboard.size() > serial.most) return true;
    const std::uint64_t hold = std::max<std::uint64_t>(cyclesof(serial.holdns), 1);
    return serial.timer ? now / hold != heldfrom / hold : now - heldfrom >= hold;
}

void avrrig::loop() {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    std::uint64_t ran = 0;  // cycles, across resets
    while (!stop) {
        {
            std::lock_guard<std::mutex> hold(m);
            // A byte's time on the line at 1 000 000 baud is 160 cycles.
            const std::uint64_t from = avr->cycle, until = from + 80;
            while (avr->cycle < until && avr->cycle >= from) {
                const int state = avr_run(avr);
                if (state == cpu_Done || state == cpu_Crashed) return;
            }
            ran += avr->cycle >= from ? avr->cycle - from : avr->cycle;
            feed();
        }
        // Held to real time: never more than a millisecond ahead.
        const auto ahead = std::chrono::nanoseconds(ran * 1000000000ULL / hz) - (clock::now() - start);
        if (ahead > std::chrono::milliseconds(1)) std::this_thread::sleep_for(ahead);
    }
}

}  // namespace test
