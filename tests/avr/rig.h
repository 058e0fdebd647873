#pragma once
// eepio's firmware running in an AVR simulator (libsimavr): the built .elf
// on an ATmega328P at 16 MHz, the simulated chip on port B's pins (CS PB2,
// SK PB5, DI PB3, DO PB4), the UART on a pseudo-terminal of the rig's own,
// or on a pair of calls where the board's serial side is a device model's
// (the USB serial chip of an Uno). The simulation runs in a thread of its
// own, held to real time so that the firmware's timeouts pass as on a board.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/eeprom.h"

struct avr_t;
struct avr_irq_t;

namespace test {

// The USB serial chip between the host and the board's UART, as an Uno's
// ATmega16U2 is, on the board's clock: each byte of the host's goes into
// the UART feedns after the one before it at the soonest, and the board's
// bytes wait for the host until holdns has passed (from the first byte
// held, or, with timer, until the next tick of a timer of that period that
// runs on its own), or go at once when more than most are held. All 0:
// bytes pass as soon as the UART takes or gives them.
struct usbserial {
    std::int64_t holdns = 0;
    bool timer = false;
    std::size_t most = 0;
    std::int64_t feedns = 0;
};
// An Uno R3's ATmega16U2: an answer of 96 bytes or fewer waits for its
// timer of 4.096 ms, and the host's bytes reach the UART 15 us apart.
inline constexpr usbserial uno{4'096'000, true, 96, 15'000};

class avrrig {
public:
    // elf: the firmware; c: the chip on its pins. A chip whose cycle is
    // given in time (config::cyclens) and no clock runs it on the board's:
    // the AVR's cycles at 16 MHz, reset or not.
    explicit avrrig(const std::string& elf, const sim::config& c = {});
    // With no pseudo-terminal: each byte the board sends goes to out, called
    // with the simulation held, and the host's come in through give(). Each
    // tick's lines go to tick, which answers DO, instead of to chip.
    using sender = std::function<void(std::uint8_t)>;
    using ticker = std::function<bool(std::uint8_t)>;
    avrrig(const std::string& elf, sender out, ticker tick);
    ~avrrig();
    avrrig(const avrrig&) = delete;
    avrrig& operator=(const avrrig&) = delete;

    // Under held(), with no pseudo-terminal: the host's bytes, which go into
    // the UART at the line's pace; and how many of them are still to go.
    void give(const std::uint8_t* bytes, std::size_t n);
    std::size_t owed() const { return toboard.size() - fed; }
    // Under held(): the AVR reset, its RESET pin pulled low and let go (an
    // Uno's DTR does it through a capacitor); what was still to go in is
    // lost, as the UART's receiver is reset.
    void reset();

    // The pseudo-terminal's node, where the arduino road opens the board.
    const std::string& tty() const { return slave; }

    // What the rig holds, looked at with the simulation held.
    template <class F>
    auto held(F&& f) {
        std::lock_guard<std::mutex> hold(m);
        return f();
    }

    // Under held(): the chip, every tick's lines as the chip saw them (CS
    // 1, SK 2, DI 4), the cycle each tick began at when cycles is set, and
    // the lines of each write of PORTB outside a run (a rest).
    sim::eeprom chip;
    std::vector<std::uint8_t> seen;
    bool cycles = false;
    std::vector<std::uint64_t> at;
    std::vector<std::uint8_t> rests;
    // The index in seen of the first tick of each run frame played.
    std::vector<std::size_t> starts;
    // The lines the pins drive now.
    std::uint8_t lines() const;
    // The AVR's cycles so far, and the board's time in nanoseconds, which
    // goes on through a reset.
    std::uint64_t cycle() const;
    std::int64_t ns() const;
    // Under held(), with the pseudo-terminal: the USB serial chip between it
    // and the UART (none by default).
    usbserial serial;
    // Waits until ms of the board's time have passed, however fast the
    // simulation runs on this machine.
    void wait(unsigned ms);
    // After this many ticks the pseudo-terminal's far end is closed, as a
    // board pulled out (-1: never).
    long unplugafter = -1;
    // The byte (counted from 0) of what the board sends that comes to the
    // host with a bit changed, and the one that never comes (-1: none).
    long flipat = -1, dropat = -1;

private:
    void boot(const std::string& elf);
    void start();
    void loop();
    void portb(std::uint8_t v);
    void gpior0(std::uint8_t v);
    void uartout(std::uint8_t b);
    void feed();
    bool released(std::uint64_t now) const;

    avr_t* avr = nullptr;
    avr_irq_t* dopin = nullptr;
    // Cycles from a drive of the pins to DO's answer at the AVR's pin: a
    // 93C46's 250 ns at 5 V. The level DO has at the pin, and the one it
    // takes then.
    static constexpr unsigned dodelay = 4;
    std::uint32_t dolevel = 1, dopending = 1;
    avr_irq_t* uartin = nullptr;
    int master = -1;
    std::string slave;
    sender out;
    ticker ontick;
    std::vector<std::uint8_t> toboard, fromboard;
    std::size_t fed = 0;
    long sent = 0;
    std::uint64_t before = 0;   // the cycles before the last reset
    std::uint64_t heldfrom = 0; // the cycle the first byte of fromboard came
    std::uint64_t nextfeed = 0; // the first cycle the next host byte may go in
    bool xoff = false;
    std::mutex m;
    std::atomic<bool> stop{false};
    std::thread runner;

    friend struct avrhooks;
};

}  // namespace test
