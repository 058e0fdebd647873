// The USB/IP device emulator of the real-kernel test, against a stand-in of
// vhci_hcd on a socket pair: the messages the kernel sends, the answers it
// takes, and each bridge model's pins reaching the simulated chip: the
// FT232R's CBUS pins, the FT232R and FT232H in synchronous bit-bang mode,
// the CH341A's UIO stream; an Uno's CDC ACM requests and its serial bytes.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/usbip/ch341a.h"
#include "tests/usbip/chip.h"
#include "tests/usbip/ftdi.h"
#include "tests/usbip/uno.h"
#include "tests/usbip/usbip.h"

namespace {

using usbip::clock;

struct reply {
    std::uint32_t command = 0, seqnum = 0;
    std::int32_t status = 0;
    std::uint32_t actual = 0;
    std::vector<std::uint8_t> data;
};

void put32(std::vector<std::uint8_t>& m, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// vhci_hcd's end of the socket, sending as the kernel does.
class kernel {
public:
    explicit kernel(usbip::model& m) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        fd = pair[0];
        dev = std::make_unique<usbip::link>(m, pair[1]);
    }
    ~kernel() {
        if (fd >= 0) ::close(fd);
    }

    usbip::link& link() { return *dev; }

    // CMD_SUBMIT; the link takes it in at once. Returns its seqnum.
    std::uint32_t submit(int ep, bool in, std::uint32_t length, const std::vector<std::uint8_t>& setup = {},
                         const std::vector<std::uint8_t>& out = {}, clock::time_point now = clock::now()) {
        std::vector<std::uint8_t> m(48, 0);
        std::uint32_t seq = next++;
        put32(m, 0, 1);
        put32(m, 4, seq);
        put32(m, 8, 0x10002);
        put32(m, 12, in ? 1 : 0);
        put32(m, 16, static_cast<std::uint32_t>(ep));
        put32(m, 24, length);
        std::copy(setup.begin(), setup.end(), m.begin() + 40);
        m.insert(m.end(), out.begin(), out.end());
        EXPECT_EQ(::write(fd, m.data(), m.size()), static_cast<ssize_t>(m.size()));
        ins[seq] = in;
        EXPECT_TRUE(dev->serve(now));
        return seq;
    }

    std::uint32_t unlink(std::uint32_t victim) {
        std::vector<std::uint8_t> m(48, 0);
        std::uint32_t seq = next++;
        put32(m, 0, 2);
        put32(m, 4, seq);
        put32(m, 20, victim);
        EXPECT_EQ(::write(fd, m.data(), m.size()), 48);
        EXPECT_TRUE(dev->serve(clock::now()));
        return seq;
    }

    bool waiting() {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

    // Unlinks a transfer the device has not answered yet: RET_UNLINK with
    // -ECONNRESET, and no RET_SUBMIT of it, even once the link is poked at
    // then.
    void unlinkunanswered(std::uint32_t victim, clock::time_point then) {
        const std::uint32_t u = unlink(victim);
        reply r = take();
        EXPECT_EQ(r.command, 4U);
        EXPECT_EQ(r.seqnum, u);
        EXPECT_EQ(r.status, -104);
        EXPECT_EQ(dev->poke(then), clock::time_point::max());
        EXPECT_FALSE(waiting());
    }

    reply take() {
        std::uint8_t h[48];
        EXPECT_EQ(::read(fd, h, sizeof h), 48);
        reply r{get32(h), get32(h + 4), static_cast<std::int32_t>(get32(h + 20)), get32(h + 24), {}};
        if (r.command == 3 && ins[r.seqnum] && r.actual > 0) {
            r.data.resize(r.actual);
            EXPECT_EQ(::read(fd, r.data.data(), r.actual), static_cast<ssize_t>(r.actual));
        }
        return r;
    }

    // A control transfer on endpoint 0 and its answer.
    reply control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                  std::uint16_t length) {
        std::vector<std::uint8_t> s{type,
                                    request,
                                    static_cast<std::uint8_t>(value),
                                    static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(index),
                                    static_cast<std::uint8_t>(index >> 8),
                                    static_cast<std::uint8_t>(length),
                                    static_cast<std::uint8_t>(length >> 8)};
        std::uint32_t seq = submit(0, (type & 0x80) != 0, length, s);
        reply r = take();
        EXPECT_EQ(r.command, 3U);
        EXPECT_EQ(r.seqnum, seq);
        return r;
    }

    int fd = -1;

private:
    std::unique_ptr<usbip::link> dev;
    std::uint32_t next = 1;
    std::map<std::uint32_t, bool> ins;
};

sim::config c46() {
    sim::config c;
    c.member = *chip::find("93c46");
    c.logging = true;
    return c;
}

struct ft232r : ::testing::Test {
    usbip::chipwire wire{c46()};
    usbip::ft232rcbus dev{wire};
    kernel k{dev};

    // SET_BITMODE in CBUS bit-bang mode: CS, SK, DI out, DO in.
    void set(std::uint8_t levels) { EXPECT_EQ(k.control(0x40, 0x0b, 0x2070 | levels, 0, 0).status, 0); }
    std::uint8_t pins() {
        reply r = k.control(0xC0, 0x0c, 0, 0, 1);
        EXPECT_EQ(r.data.size(), 1U);
        return r.data.empty() ? 0 : r.data[0];
    }
    bool tick(std::uint8_t levels) {
        set(levels);
        return (pins() & 0x08) != 0;
    }
};

TEST_F(ft232r, EnumeratesAsAnFt232r) {
    reply d = k.control(0x80, 6, 0x0100, 0, 64);
    ASSERT_EQ(d.status, 0);
    ASSERT_EQ(d.data.size(), 18U);
    EXPECT_EQ(d.data[8] | d.data[9] << 8, 0x0403);
    EXPECT_EQ(d.data[10] | d.data[11] << 8, 0x6001);
    EXPECT_EQ(d.data[12] | d.data[13] << 8, 0x0600);  // what ftdi_sio tells an FT232R by

    EXPECT_EQ(k.control(0x80, 6, 0x0200, 0, 9).data.size(), 9U);
    reply c = k.control(0x80, 6, 0x0200, 0, 255);
    ASSERT_EQ(c.data.size(), 32U);
    EXPECT_EQ(c.data[2], 32);
    EXPECT_EQ(c.data[9 + 4], 2);  // two endpoints
    EXPECT_EQ(c.data[18 + 2], 0x81);
    EXPECT_EQ(c.data[25 + 2], 0x02);

    EXPECT_EQ(k.control(0x80, 6, 0x0300, 0, 255).data, (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));
    reply p = k.control(0x80, 6, 0x0302, 0x0409, 255);
    ASSERT_EQ(p.data.size(), 32U);
    EXPECT_EQ(std::string(p.data.begin() + 2, p.data.begin() + 4), std::string("F\0", 2));
    // A full-speed-only device has no device qualifier.
    EXPECT_EQ(k.control(0x80, 6, 0x0600, 0, 10).status, -32);
    EXPECT_EQ(k.control(0x00, 9, 1, 0, 0).status, 0);
    EXPECT_EQ(k.control(0x80, 8, 0, 0, 1).data, (std::vector<std::uint8_t>{1}));
}

TEST_F(ft232r, AnswersWhatFtdiSioReadsAtProbe) {
    EXPECT_EQ(k.control(0xC0, 0x0a, 0, 0, 1).data, (std::vector<std::uint8_t>{16}));
    EXPECT_EQ(k.control(0x40, 0x09, 1, 0, 0).status, 0);
    EXPECT_EQ(k.control(0xC0, 0x0a, 0, 0, 1).data, (std::vector<std::uint8_t>{1}));
    // Word 0x0a: CBUS0..3 in I/O mode.
    EXPECT_EQ(k.control(0xC0, 0x90, 0, 0x0a, 2).data, (std::vector<std::uint8_t>{0xAA, 0xAA}));
    EXPECT_EQ(dev.eeprom().size(), 64U);
    EXPECT_EQ(usbip::ftdi::checksum(dev.eeprom()), dev.eeprom().back());
    EXPECT_EQ(k.control(0x40, 0x90, 0, 0x0a, 0).status, -32);  // a read asked as a write
    EXPECT_EQ(k.control(0x40, 0x55, 0, 0, 0).status, -32);
    for (std::uint8_t r : std::to_array<std::uint8_t>({0x00, 0x01, 0x02, 0x03, 0x04}))
        EXPECT_EQ(k.control(0x40, r, 0, 0, 0).status, 0);
    EXPECT_EQ(k.control(0xC0, 0x05, 0, 0, 2).data, (std::vector<std::uint8_t>{0x01, 0x60}));
    EXPECT_EQ(dev.requests()[0x0a], 2);
}

TEST_F(ft232r, CbusPinsClockAReadOutOfTheChip) {
    wire.chip().mem[5] = 0x1234;
    // As gpiolib requests the lines: CBUS mode, then each line's direction.
    for (std::uint8_t m : std::to_array<std::uint8_t>({0x00, 0x10, 0x30, 0x70, 0x70}))
        EXPECT_EQ(k.control(0x40, 0x0b, 0x2000 | m, 0, 0).status, 0);
    EXPECT_EQ(wire.ticks, 0);
    EXPECT_EQ(dev.directions(), 0x7);

    EXPECT_TRUE(tick(0x00));  // deselected: DO released, held up
    tick(0x01);
    bool dummy = true;
    for (int i = 8; i >= 0; --i) {
        std::uint8_t d = (0x185U >> i & 1U) ? 0x04 : 0x00;  // 1 10 000101
        tick(0x01 | d);
        dummy = tick(0x03 | d);
    }
    EXPECT_FALSE(dummy);
    unsigned word = 0;
    for (int i = 0; i < 16; ++i) {
        tick(0x01);
        word = word << 1 | (tick(0x03) ? 1U : 0U);
    }
    tick(0x00);
    EXPECT_EQ(word, 0x1234U);
    EXPECT_EQ(wire.chip().log(), "tick 3: READ 5: 1234\n");
    EXPECT_EQ(wire.ticks, 53);
    EXPECT_EQ(wire.reads, 53);
    EXPECT_EQ(wire.foreigners, "");

    // CS, SK and DI read back as driven; CBUS3 driven is a write eepio never makes.
    set(0x05);
    EXPECT_EQ(pins() & 0x07, 0x05);
    EXPECT_EQ(k.control(0x40, 0x0b, 0x20F0, 0, 0).status, 0);
    EXPECT_NE(wire.foreigners, "");
}

TEST_F(ft232r, AWriteNeverReadStillReachesTheChip) {
    set(0x01);
    pins();
    // CS falls, then SK rises, with no read between: two edges, two ticks.
    set(0x00);
    set(0x02);
    pins();
    EXPECT_EQ(wire.ticks, 3);
    EXPECT_EQ(wire.reads, 2);
    EXPECT_FALSE(wire.chip().selected());
}

TEST_F(ft232r, BulkInGivesTheStatusBytesEachLatencyPeriod) {
    clock::time_point t0 = clock::now();
    k.submit(1, true, 64, {}, {}, t0);
    reply first = k.take();
    EXPECT_EQ(first.data, (std::vector<std::uint8_t>{0x01, 0x60}));

    std::uint32_t second = k.submit(1, true, 64, {}, {}, t0);
    EXPECT_FALSE(k.waiting());
    EXPECT_EQ(k.link().poke(t0 + std::chrono::milliseconds(15)), t0 + std::chrono::milliseconds(16));
    EXPECT_FALSE(k.waiting());
    EXPECT_EQ(k.link().poke(t0 + std::chrono::milliseconds(16)), clock::time_point::max());
    reply r = k.take();
    EXPECT_EQ(r.seqnum, second);
    EXPECT_EQ(r.data.size(), 2U);

    // Unlinked while queued: RET_UNLINK with -ECONNRESET, and no RET_SUBMIT.
    std::uint32_t third = k.submit(1, true, 64, {}, {}, t0 + std::chrono::milliseconds(16));
    k.unlinkunanswered(third, t0 + std::chrono::seconds(1));
    // Unlinked after its answer: status 0.
    k.unlink(second);
    EXPECT_EQ(k.take().status, 0);

    k.submit(2, false, 3, {}, {'a', 'b', 'c'});
    reply o = k.take();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.actual, 3U);
    EXPECT_EQ(k.link().counts().unlinks, 1);
    EXPECT_EQ(k.link().counts().lateunlinks, 1);
}

TEST_F(ft232r, TheLinkEndsWhenTheKernelLetsGo) {
    ::close(k.fd);
    k.fd = -1;
    EXPECT_FALSE(k.link().serve(clock::now()));
    EXPECT_FALSE(k.link().serve(clock::now()));
}

// The ticks of a READ of word 5 of a 93C46 as eepio's port patterns make
// them (CS, SK, DI as the port bits), and those whose status is looked at:
// deselected, selected, the start bit, opcode 10 and address 000101 each a
// low and a high half, then sixteen data bits sampled in their high half,
// then deselected again. 53 ticks; the chip decodes it at tick 3.
struct readrun {
    std::vector<std::uint8_t> lines;
    std::vector<bool> sampled;
};
readrun read5() {
    readrun r;
    auto tick = [&](std::uint8_t l, bool s = false) {
        r.lines.push_back(l);
        r.sampled.push_back(s);
    };
    tick(0x00);
    tick(0x01);
    for (int i = 8; i >= 0; --i) {
        std::uint8_t d = (0x185U >> i & 1U) ? 0x04 : 0x00;
        tick(0x01 | d);
        tick(0x03 | d, i == 0);  // the dummy 0
    }
    for (int i = 0; i < 16; ++i) {
        tick(0x01);
        tick(0x03, true);
    }
    tick(0x00);
    return r;
}

// The word of the sixteen samples after the dummy 0.
unsigned wordof(const std::vector<bool>& samples) {
    unsigned w = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) w = w << 1 | (samples[i] ? 1U : 0U);
    return w;
}

// The payload of a bulk IN transfer from an FTDI bridge: the two status
// bytes at the start of each packet left out.
std::vector<std::uint8_t> payload(const reply& r, std::size_t packet) {
    std::vector<std::uint8_t> d;
    for (std::size_t at = 0; at < r.data.size(); at += packet) {
        EXPECT_GE(r.data.size() - at, 2U);
        EXPECT_EQ(r.data[at], 0x01);
        d.insert(d.end(), r.data.begin() + static_cast<std::ptrdiff_t>(at + 2),
                 r.data.begin() + static_cast<std::ptrdiff_t>(std::min(at + packet, r.data.size())));
    }
    return d;
}

struct syncboard {
    const usbip::ftdichip* kind;
    usbip::ftdipins pins;
    const char* name;
};
void PrintTo(const syncboard& b, std::ostream* os) { *os << b.name; }

// Each member with a wiring of its own, none in D0..D3 order.
const syncboard boards[] = {
    {&usbip::ft232r, {1, 3, 0, 5}, "ft232r"},
    {&usbip::ft232h, {3, 0, 1, 2}, "ft232h"},
};

struct syncbitbang : ::testing::TestWithParam<syncboard> {
    usbip::chipwire wire{c46()};
    usbip::ftdisync dev{*GetParam().kind, GetParam().pins, wire, "EEPIOTEST"};
    kernel k{dev};
    const usbip::ftdipins& pin = GetParam().pins;
    const std::size_t packet = GetParam().kind->packet;
    clock::time_point late = clock::now() + std::chrono::seconds(1);  // past any latency period

    std::uint8_t bit(int d) const { return static_cast<std::uint8_t>(1U << d); }
    // The byte that drives port lines l on this board.
    std::uint8_t byte(std::uint8_t l) const {
        return static_cast<std::uint8_t>((l & 1 ? bit(pin.cs) : 0) | (l & 2 ? bit(pin.sk) : 0) | (l & 4 ? bit(pin.di) : 0));
    }
    void sync() {
        const auto mask = static_cast<std::uint16_t>(bit(pin.cs) | bit(pin.sk) | bit(pin.di));
        EXPECT_EQ(k.control(0x40, 0x0b, static_cast<std::uint16_t>(0x0400 | mask), 0, 0).status, 0);
    }
    // Bulk IN transfers until n samples came.
    std::vector<std::uint8_t> samples(std::size_t n) {
        std::vector<std::uint8_t> got;
        for (int i = 0; i < 1000 && got.size() < n; ++i) {
            k.submit(1, true, 4096, {}, {}, late);
            late += std::chrono::seconds(1);
            if (!k.waiting()) k.link().poke(late);
            reply r = k.take();
            EXPECT_EQ(r.status, 0);
            std::vector<std::uint8_t> p = payload(r, packet);
            got.insert(got.end(), p.begin(), p.end());
        }
        return got;
    }
};

TEST_P(syncbitbang, EnumeratesAsItsMember) {
    const usbip::ftdichip& c = *GetParam().kind;
    reply d = k.control(0x80, 6, 0x0100, 0, 64);
    ASSERT_EQ(d.data.size(), 18U);
    EXPECT_EQ(d.data[8] | d.data[9] << 8, 0x0403);
    EXPECT_EQ(d.data[10] | d.data[11] << 8, c.pid);
    EXPECT_EQ(d.data[12] | d.data[13] << 8, c.bcd);  // what libftdi and ftdi_sio tell the member by
    reply cf = k.control(0x80, 6, 0x0200, 0, 255);
    ASSERT_EQ(cf.data.size(), 32U);
    EXPECT_EQ(cf.data[18 + 4] | cf.data[18 + 5] << 8, static_cast<int>(c.packet));
    EXPECT_EQ(k.control(0x80, 6, 0x0600, 0, 10).status, c.speed == usbip::speed::high ? 0 : -32);
    EXPECT_EQ(usbip::ftdi::checksum(dev.eeprom()), dev.eeprom().back());
    EXPECT_EQ(dev.eeprom().size(), c.layout.words);
    // No pin in I/O mode: ftdi_sio makes no gpiochip of it.
    for (std::uint16_t w : std::to_array<std::uint16_t>({0x0a, 0x0b, 0x0d, 0x0e})) {
        reply e = k.control(0xC0, 0x90, 0, w, 2);
        ASSERT_EQ(e.data.size(), 2U);
        for (std::uint8_t b : e.data) {
            EXPECT_NE(b & 0x0F, c.speed == usbip::speed::high ? 0x08 : 0x0a);
            EXPECT_NE(b >> 4, c.speed == usbip::speed::high ? 0x08 : 0x0a);
        }
    }
    reply serial = k.control(0x80, 6, 0x0303, 0x0409, 255);
    ASSERT_EQ(serial.data.size(), 20U);
    EXPECT_EQ(serial.data[2], 'E');
}

TEST_P(syncbitbang, EachSampleIsThePinsBeforeItsByte) {
    sync();
    EXPECT_EQ(wire.foreigners, "");
    const std::vector<std::uint8_t> out{byte(0x01), byte(0x03), byte(0x05)};
    k.submit(2, false, 3, {}, out);
    EXPECT_EQ(k.take().actual, 3U);
    EXPECT_EQ(wire.ticks, 3);
    EXPECT_EQ(wire.edges, "0 1\n1 3\n2 5\n");
    std::vector<std::uint8_t> s = samples(3);
    ASSERT_EQ(s.size(), 3U);
    // The inputs read high: DO too, released while CS was low and showing
    // ready once it rose.
    const auto inputs = static_cast<std::uint8_t>(~(bit(pin.cs) | bit(pin.sk) | bit(pin.di)));
    EXPECT_EQ(s[0], inputs);
    EXPECT_EQ(s[1], byte(0x01) | inputs);
    EXPECT_EQ(s[2], byte(0x03) | inputs);
    // READ_PINS: the pins as the last byte left them, and no tick.
    reply p = k.control(0xC0, 0x0c, 0, 0, 1);
    EXPECT_EQ(p.data, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(byte(0x05) | inputs)}));
    EXPECT_EQ(wire.ticks, 3);
}

TEST_P(syncbitbang, ClocksAReadOutOfTheChip) {
    wire.chip().mem[5] = 0x1234;
    sync();
    readrun r = read5();
    std::vector<std::uint8_t> out;
    for (std::uint8_t l : r.lines) out.push_back(byte(l));
    out.push_back(out.back());  // the last tick's sample comes with one byte more
    k.submit(2, false, static_cast<std::uint32_t>(out.size()), {}, out);
    EXPECT_EQ(k.take().status, 0);
    std::vector<std::uint8_t> s = samples(out.size());
    ASSERT_EQ(s.size(), out.size());
    std::vector<bool> looked;
    for (std::size_t t = 0; t < r.lines.size(); ++t) {
        if (r.sampled[t]) looked.push_back((s[t + 1] & bit(pin.dO)) != 0);
    }
    ASSERT_EQ(looked.size(), 17U);
    EXPECT_FALSE(looked[0]);
    EXPECT_EQ(wordof(looked), 0x1234U);
    EXPECT_EQ(wire.chip().log(), "tick 3: READ 5: 1234\n");
    EXPECT_EQ(wire.ticks, 54);
    EXPECT_EQ(wire.foreigners, "");
}

TEST_P(syncbitbang, BytesGoOutOnlyWhileThereIsRoomForTheirSamples) {
    const usbip::ftdichip& c = *GetParam().kind;
    sync();
    std::vector<std::uint8_t> out(3 * (c.fromhost + c.tohost));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = byte(static_cast<std::uint8_t>(i % 5 == 0 ? 0x01 : 0x03));
    const auto n = static_cast<std::uint32_t>(out.size());
    k.submit(2, false, n, {}, out);
    // As many bytes as have room for their samples went out; the device
    // holds a buffer of the rest and NAKs the transfer.
    EXPECT_FALSE(k.waiting());
    EXPECT_EQ(wire.ticks, static_cast<long>(c.tohost));
    EXPECT_EQ(dev.pending(), c.fromhost);
    // Reading makes room: everything goes out, every sample comes back.
    std::vector<std::uint8_t> s;
    bool answered = false;
    for (int i = 0; i < 100 && s.size() < out.size(); ++i) {
        k.submit(1, true, 4096, {}, {}, late);
        late += std::chrono::seconds(1);
        if (!k.waiting()) k.link().poke(late);
        for (int j = 0; j < 2 && k.waiting(); ++j) {
            reply r = k.take();
            if (r.actual == n && r.data.empty()) {
                answered = true;
                continue;
            }
            std::vector<std::uint8_t> p = payload(r, packet);
            s.insert(s.end(), p.begin(), p.end());
            EXPECT_LE(wire.ticks - static_cast<long>(s.size()), static_cast<long>(c.tohost));
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(s.size(), out.size());
    EXPECT_EQ(wire.ticks, static_cast<long>(out.size()));
}

TEST_P(syncbitbang, ResetsPurgeEachBufferAndModesLetThePinsGo) {
    sync();
    std::vector<std::uint8_t> out(GetParam().kind->tohost + GetParam().kind->packet, byte(0x01));
    k.submit(2, false, static_cast<std::uint32_t>(out.size()), {}, out);
    EXPECT_EQ(k.take().status, 0);
    EXPECT_GT(dev.pending(), 0U);
    EXPECT_EQ(k.control(0x40, 0x00, 1, 0, 0).status, 0);  // the bytes from the host
    EXPECT_EQ(dev.pending(), 0U);
    EXPECT_EQ(k.control(0x40, 0x00, 2, 0, 0).status, 0);  // the samples for it
    k.submit(1, true, 4096, {}, {}, late);
    EXPECT_EQ(k.take().data.size(), 2U);
    // Out of bit-bang mode the bytes go to the UART: no tick.
    const long ticks = wire.ticks;
    EXPECT_EQ(k.control(0x40, 0x0b, 0x0000, 0, 0).status, 0);
    k.submit(2, false, 2, {}, {byte(0x03), byte(0x00)});
    EXPECT_EQ(k.take().status, 0);
    EXPECT_EQ(wire.ticks, ticks);
    EXPECT_EQ(wire.foreigners, "");
    // DO's pin driven, or a mode eepio never sets, is noted.
    EXPECT_EQ(k.control(0x40, 0x0b, static_cast<std::uint16_t>(0x0400 | 0xFF), 0, 0).status, 0);
    EXPECT_EQ(k.control(0x40, 0x0b, 0x0100, 0, 0).status, 0);
    EXPECT_NE(wire.foreigners.find("against the chip's DO"), std::string::npos);
    EXPECT_NE(wire.foreigners.find("bit mode 0x01"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(members, syncbitbang, ::testing::ValuesIn(boards),
                         [](const ::testing::TestParamInfo<syncboard>& i) { return std::string(i.param.name); });

// The CH341A's UIO stream as a road would write it: each packet the
// command, at most thirty sub-commands and the end mark.
struct uiostream {
    std::vector<std::uint8_t> bytes;
    std::size_t inpacket = 0;
    void put(std::uint8_t b) {
        if (inpacket == 30) {
            bytes.push_back(0x20);
            inpacket = 0;
        }
        if (inpacket == 0) bytes.push_back(0xAB);
        bytes.push_back(b);
        ++inpacket;
    }
    std::vector<std::uint8_t> done() {
        if (inpacket) bytes.push_back(0x20);
        inpacket = 0;
        return bytes;
    }
};

// Port lines as D0..D5 levels on the 93xx adapter: CS D0, SK D3, DI D5.
std::uint8_t dlevels(std::uint8_t l) {
    return static_cast<std::uint8_t>((l & 1 ? 0x01 : 0) | (l & 2 ? 0x08 : 0) | (l & 4 ? 0x20 : 0));
}

struct ch341rig {
    explicit ch341rig(const sim::config& c) : wire(c) {}
    usbip::chipwire wire;
    usbip::ch341a dev{wire};
    kernel k{dev};

    void out(const std::vector<std::uint8_t>& b) {
        k.submit(2, false, static_cast<std::uint32_t>(b.size()), {}, b);
        reply r = k.take();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.actual, b.size());
    }
    // The reply packets waiting on bulk IN 2, each its own transfer.
    std::vector<std::vector<std::uint8_t>> replies() {
        std::vector<std::vector<std::uint8_t>> got;
        for (;;) {
            k.submit(2, true, 4096);
            if (!k.waiting()) break;
            got.push_back(k.take().data);
        }
        return got;
    }
};

struct ch341 : ::testing::Test, ch341rig {
    ch341() : ch341rig(c46()) {}
};

TEST_F(ch341, EnumeratesAsAProgrammer) {
    reply d = k.control(0x80, 6, 0x0100, 0, 64);
    ASSERT_EQ(d.data.size(), 18U);
    EXPECT_EQ(d.data[8] | d.data[9] << 8, 0x1a86);
    EXPECT_EQ(d.data[10] | d.data[11] << 8, 0x5512);
    reply c = k.control(0x80, 6, 0x0200, 0, 255);
    ASSERT_EQ(c.data.size(), 39U);
    EXPECT_EQ(c.data[9 + 4], 3);
    EXPECT_EQ(c.data[18 + 2], 0x82);
    EXPECT_EQ(c.data[18 + 4], 32);
    EXPECT_EQ(c.data[25 + 2], 0x02);
    EXPECT_EQ(c.data[32 + 2], 0x81);
    EXPECT_EQ(c.data[32 + 3], 3);  // interrupt
    EXPECT_EQ(k.control(0xC0, 0x5F, 0, 0, 2).status, -32);
    EXPECT_EQ(dev.requests()[0x5F], 1);
}

TEST_F(ch341, WaitsAreTheTicksAndReadsSeeTheTickTheyStart) {
    // CS and SK outputs, then CS for 3 us, CS and SK for 2 us with a read
    // at its start, DI driven and read twice in one microsecond.
    uiostream s;
    s.put(0x40 | 0x29);
    s.put(0x80 | 0x01);
    s.put(0xC0 | 3);
    s.put(0x80 | 0x09);
    s.put(0x00);
    s.put(0xC0 | 2);
    s.put(0x80 | 0x21);
    s.put(0x00);
    s.put(0x00);
    s.put(0xC0 | 1);
    out(s.done());
    wire.settle();
    EXPECT_EQ(wire.ticks, 6);
    EXPECT_EQ(wire.edges, "0 1\n3 3\n5 5\n");
    EXPECT_EQ(wire.reads, 3);
    auto r = replies();
    ASSERT_EQ(r.size(), 1U);
    ASSERT_EQ(r[0].size(), 3U);
    // D0 and D3 as driven, D1, D2, D4 (inputs) and D6 high, DO released.
    EXPECT_EQ(r[0][0], 0x01 | 0x08 | 0x06 | 0x10 | 0x40 | 0x80);
    EXPECT_EQ(r[0][1], 0x01 | 0x20 | 0x06 | 0x10 | 0x40 | 0x80);
    EXPECT_EQ(r[0][2], r[0][1]);
    // Nothing waits to be read: an IN transfer stays queued.
    k.submit(2, true, 32);
    EXPECT_FALSE(k.waiting());
    EXPECT_EQ(wire.foreigners, "");
}

TEST_F(ch341, ClocksAReadOutOfTheChip) {
    wire.chip().mem[5] = 0x1234;
    readrun r = read5();
    // As the road holds each tick for its microsecond: a level change where
    // the lines change, a read where a sample is used, then the wait.
    uiostream s;
    s.put(0x40 | 0x29);
    std::uint8_t before = 0xFF;
    std::size_t held = 0;
    for (std::size_t t = 0; t < r.lines.size(); ++t) {
        const std::uint8_t v = dlevels(r.lines[t]);
        if (v != before || r.sampled[t]) {
            for (; held > 0; held -= std::min<std::size_t>(held, 63)) s.put(static_cast<std::uint8_t>(0xC0 | std::min<std::size_t>(held, 63)));
            if (v != before) s.put(0x80 | v);
            if (r.sampled[t]) s.put(0x00);
            before = v;
        }
        ++held;
    }
    s.put(static_cast<std::uint8_t>(0xC0 | held));
    const std::vector<std::uint8_t> bytes = s.done();
    ASSERT_GT(bytes.size(), 64U);  // packets of their own
    out(bytes);
    std::vector<bool> looked;
    for (const auto& p : replies()) {
        for (std::uint8_t b : p) looked.push_back((b & 0x80) != 0);
    }
    ASSERT_EQ(looked.size(), 17U);
    EXPECT_FALSE(looked[0]);
    EXPECT_EQ(wordof(looked), 0x1234U);
    wire.settle();
    EXPECT_EQ(wire.ticks, 53);
    EXPECT_EQ(wire.chip().log(), "tick 3: READ 5: 1234\n");
    EXPECT_EQ(wire.foreigners, "");
}

TEST_F(ch341, EachPacketsRepliesComeAsAPacketOfTheirOwn) {
    std::vector<std::uint8_t> two(64, 0x20);
    two[0] = 0xAB;
    two[1] = 0x00;
    two[2] = 0x00;
    two[3] = 0x20;
    two[32] = 0xAB;
    two[33] = 0x00;
    two[34] = 0x20;
    out(two);
    auto r = replies();
    ASSERT_EQ(r.size(), 2U);
    EXPECT_EQ(r[0].size(), 2U);
    EXPECT_EQ(r[1].size(), 1U);
    // Another command, or no sub-command, is noted and its packet left alone.
    out({0xA8, 0x00, 0x00});
    out({0xAB, 0x01, 0x00, 0x20});
    EXPECT_TRUE(replies().empty());
    EXPECT_NE(wire.foreigners.find("command 0xa8"), std::string::npos);
    EXPECT_NE(wire.foreigners.find("sub-command 0x01"), std::string::npos);
}

TEST(link, ARoundTripStartsWithWhatTheHostSendsHavingHadEveryAnswer) {
    usbip::chipwire wire{c46()};
    usbip::ch341a dev{wire};
    kernel k{dev};
    k.control(0x80, 6, 0x0100, 0, 18);
    k.control(0x80, 6, 0x0100, 0, 18);
    EXPECT_EQ(k.link().counts().roundtrips, 2);
    // Two IN transfers make room for the replies of the two packets of the
    // OUT transfer behind them: one round trip for the three.
    std::vector<std::uint8_t> two(64, 0x20);
    two[0] = two[32] = 0xAB;
    two[1] = two[33] = 0x00;
    k.submit(2, true, 4096);
    k.submit(2, true, 4096);
    k.submit(2, false, 64, {}, two);
    for (int i = 0; i < 3; ++i) k.take();
    EXPECT_EQ(k.link().counts().roundtrips, 3);
    EXPECT_EQ(k.link().counts().bulkins, 2);
    // Every reply taken: the next OUT transfer is a round trip of its own;
    // one sent while a reply waits is not.
    k.submit(2, false, 3, {}, {0xAB, 0x00, 0x20});
    k.take();
    EXPECT_EQ(k.link().counts().roundtrips, 4);
    k.submit(2, false, 3, {}, {0xAB, 0x00, 0x20});
    k.take();
    EXPECT_EQ(k.link().counts().roundtrips, 4);
    k.submit(2, true, 4096);
    k.take();
    k.submit(2, true, 4096);
    EXPECT_EQ(k.take().data.size(), 1U);
    EXPECT_EQ(k.link().counts().roundtrips, 4);
}

TEST_F(ch341, APacketsWaitsReachTheChipBeforeTheNextPacketComes) {
    // CS high for 5 us, then low for 7: the chip has all 12 ticks, the
    // last with CS low, once the packet is carried out.
    out({0xAB, 0x40 | 0x29, 0x80 | 0x01, 0xC0 | 5, 0x80 | 0x00, 0xC0 | 7, 0x20});
    EXPECT_EQ(wire.ticks, 12);
    EXPECT_EQ(wire.edges, "0 1\n5 0\n");
    EXPECT_FALSE(wire.chip().selected());
}

// A chip whose cycle of 1.3 ms runs on a clock of the test's, behind a
// CH341A.
struct modeltime {
    std::int64_t ns = 0;
};
sim::config clocked(const std::int64_t& ns) {
    sim::config c = c46();
    c.clock = [&ns] { return ns; };
    c.cyclens = 1'300'000;
    return c;
}
struct clockedch341 : ::testing::Test, modeltime, ch341rig {
    clockedch341() : ch341rig(clocked(ns)) {}
};

TEST_F(clockedch341, ACycleStartsWhenThePacketThatEndsItsInstructionIsCarriedOut) {
    // EWEN, then ERASE 5 ending with CS low held: the cycle starts at the
    // packet's time, and a poll a whole round trip later sees it over.
    uiostream s;
    s.put(0x40 | 0x29);
    auto instruction = [&](std::uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            const std::uint8_t di = (bits >> i & 1U) != 0 ? 0x20 : 0x00;
            s.put(static_cast<std::uint8_t>(0x80 | 0x01 | di));
            s.put(0xC0 | 1);
            s.put(static_cast<std::uint8_t>(0x80 | 0x01 | 0x08 | di));
            s.put(0xC0 | 1);
        }
        s.put(0x80 | 0x00);
        s.put(0xC0 | 2);
    };
    instruction(0b1'00'11'0000, 9);  // EWEN: start bit, 00, 11xxxx
    instruction(0b1'11'000101, 9);   // ERASE 5
    out(s.done());
    EXPECT_TRUE(wire.chip().busy());
    ns += 2'000'000;
    EXPECT_FALSE(wire.chip().busy());
    uiostream poll;
    poll.put(0x80 | 0x01);
    poll.put(0x00);
    poll.put(0xC0 | 1);
    out(poll.done());
    auto r = replies();
    ASSERT_EQ(r.size(), 1U);
    ASSERT_EQ(r[0].size(), 1U);
    EXPECT_NE(r[0][0] & 0x80, 0) << "ready a round trip after CS fell";
    EXPECT_NE(wire.chip().log().find("ERASE 5\n"), std::string::npos) << wire.chip().log();
}

TEST_F(ch341, HeldAnswersGoAfterTheirTripInTheOrderMade) {
    k.link().hold(std::chrono::milliseconds(2));
    const clock::time_point t0 = clock::now();
    // Control transfers are not held.
    EXPECT_EQ(k.control(0x80, 6, 0x0100, 0, 18).data.size(), 18U);
    // Three packets, a reply each.
    std::vector<std::uint8_t> three(96, 0x20);
    three[0] = three[32] = three[64] = 0xAB;
    three[1] = three[33] = three[65] = 0x00;
    const std::uint32_t a = k.submit(2, true, 4096, {}, {}, t0);
    const std::uint32_t b = k.submit(2, true, 4096, {}, {}, t0);
    k.submit(2, false, 96, {}, three, t0);
    // The OUT transfer's answer goes at once; the two replies are held.
    reply o = k.take();
    EXPECT_EQ(o.actual, 96U);
    EXPECT_FALSE(k.waiting());
    EXPECT_EQ(k.link().poke(t0 + std::chrono::microseconds(1999)), t0 + std::chrono::milliseconds(2));
    EXPECT_FALSE(k.waiting());
    EXPECT_EQ(k.link().poke(t0 + std::chrono::milliseconds(2)), clock::time_point::max());
    reply first = k.take(), second = k.take();
    EXPECT_EQ(first.seqnum, a);
    EXPECT_EQ(second.seqnum, b);
    EXPECT_EQ(first.data.size(), 1U);
    EXPECT_EQ(k.link().counts().held, 2);
    // The third reply was made with them: the transfer the host sends for
    // it once it has had those is answered at once.
    const std::uint32_t c = k.submit(2, true, 4096, {}, {}, t0 + std::chrono::milliseconds(3));
    ASSERT_TRUE(k.waiting());
    EXPECT_EQ(k.take().seqnum, c);
    EXPECT_EQ(k.link().counts().held, 2);
    // Nothing is sent while an answer is on its way: the host has not had
    // it, so what it sends now is no new round trip.
    const long trips = k.link().counts().roundtrips;
    k.submit(2, true, 4096, {}, {}, t0);
    k.submit(2, false, 3, {}, {0xAB, 0x00, 0x20}, t0);
    k.take();
    k.submit(2, false, 3, {}, {0xAB, 0x00, 0x20}, t0);
    k.take();
    EXPECT_EQ(k.link().counts().roundtrips, trips + 1);
}

TEST_F(ch341, AnUnlinkedHeldAnswerIsNeverSent) {
    k.link().hold(std::chrono::milliseconds(10));
    const clock::time_point t0 = clock::now();
    const std::uint32_t in = k.submit(2, true, 4096, {}, {}, t0);
    k.submit(2, false, 3, {}, {0xAB, 0x00, 0x20}, t0);
    k.take();
    // Its answer is made and held: unlinked, it never comes.
    k.unlinkunanswered(in, t0 + std::chrono::seconds(1));
    EXPECT_EQ(k.link().counts().held, 1);
    EXPECT_EQ(k.link().counts().unlinks, 1);
}

TEST(link, APulledDeviceAnswersNothingAndTheChipSeesNoMore) {
    usbip::chipwire wire{c46()};
    usbip::ch341a dev{wire};
    kernel k{dev};
    wire.cutat(10);
    k.submit(2, true, 4096);
    k.submit(2, false, 6, {}, {0xAB, 0x40 | 0x01, 0x80 | 0x01, 0xC0 | 20, 0x00, 0x20});
    wire.settle();
    EXPECT_EQ(wire.ticks, 10);
    EXPECT_TRUE(dev.gone());
    EXPECT_FALSE(k.waiting());
    k.submit(0, true, 18, {0x80, 6, 0x00, 0x01, 0, 0, 18, 0});
    k.unlink(1);
    EXPECT_FALSE(k.waiting());
}

}  // namespace

namespace {

// The Uno's ATmega328P side, as the model reaches it.
struct board : usbip::unoboard {
    std::vector<std::uint8_t> given, coming;
    int resets = 0;
    void give(std::span<const std::uint8_t> b) override { given.insert(given.end(), b.begin(), b.end()); }
    void take(std::size_t max, std::vector<std::uint8_t>& out) override {
        const std::size_t n = std::min(max, coming.size());
        out.insert(out.end(), coming.begin(), coming.begin() + static_cast<std::ptrdiff_t>(n));
        coming.erase(coming.begin(), coming.begin() + static_cast<std::ptrdiff_t>(n));
    }
    bool holding() const override { return !coming.empty(); }
    void reset() override { ++resets; }
    bool gone() const override { return false; }
    int wakefd() const override { return -1; }
};

struct uno : ::testing::Test {
    board b;
    usbip::uno dev{b};
    kernel k{dev};

    // A class request to the communications interface with a data stage.
    reply out(std::uint8_t request, std::uint16_t value, const std::vector<std::uint8_t>& data) {
        const std::vector<std::uint8_t> s{0x21, request, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          0, 0, static_cast<std::uint8_t>(data.size()), 0};
        k.submit(0, false, static_cast<std::uint32_t>(data.size()), s, data);
        return k.take();
    }
};

const std::vector<std::uint8_t> megabaud{0x40, 0x42, 0x0F, 0, 0, 0, 8};  // 1 000 000 baud, 8N1

}  // namespace

TEST_F(uno, EnumeratesAsAnUnoR3sCdcAcmDevice) {
    reply d = k.control(0x80, 6, 0x0100, 0, 64);
    ASSERT_EQ(d.data.size(), 18U);
    EXPECT_EQ(d.data[4], 0x02);  // communications device class
    EXPECT_EQ(d.data[8] | d.data[9] << 8, 0x2341);
    EXPECT_EQ(d.data[10] | d.data[11] << 8, 0x0043);
    reply c = k.control(0x80, 6, 0x0200, 0, 255);
    ASSERT_GE(c.data.size(), 9U);
    ASSERT_EQ(c.data[2] | c.data[3] << 8, static_cast<int>(c.data.size()));
    // Each descriptor's length leads to the next: interfaces 2/2/1 (ACM,
    // AT commands) and 0x0A (data), the ACM's capabilities 0x06, the union
    // of interface 0 over 1, and the endpoints.
    std::vector<std::vector<std::uint8_t>> all;
    for (std::size_t at = 0; at < c.data.size() && c.data[at] > 0; at += c.data[at])
        all.emplace_back(c.data.begin() + static_cast<std::ptrdiff_t>(at),
                         c.data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(at + c.data[at], c.data.size())));
    ASSERT_EQ(all.size(), 9U);
    EXPECT_EQ(all[1], (std::vector<std::uint8_t>{9, 4, 0, 0, 1, 2, 2, 1, 0}));
    EXPECT_EQ(all[3], (std::vector<std::uint8_t>{4, 0x24, 0x02, 0x06}));
    EXPECT_EQ(all[4], (std::vector<std::uint8_t>{5, 0x24, 0x06, 0, 1}));
    EXPECT_EQ(all[5][2], 0x82);
    EXPECT_EQ(all[5][3], 3);  // interrupt
    EXPECT_EQ(all[6][5], 0x0A);
    EXPECT_EQ(all[7][2], 0x04);
    EXPECT_EQ(all[8][2], 0x83);
}

TEST_F(uno, KeepsTheLineCodingAndResetsTheBoardWhenDtrRises) {
    EXPECT_EQ(k.control(0xA1, 0x21, 0, 0, 7).data, (std::vector<std::uint8_t>{0x80, 0x25, 0, 0, 0, 0, 8}));
    EXPECT_EQ(out(0x20, 0, megabaud).status, 0);
    EXPECT_EQ(k.control(0xA1, 0x21, 0, 0, 7).data, megabaud);
    EXPECT_EQ(dev.rate(), 1000000U);
    EXPECT_EQ(out(0x20, 0, {1, 2, 3}).status, -32) << "a line coding of three bytes";

    struct step {
        std::uint16_t lines;
        int resets;
    };
    for (const step& s : {step{0x03, 1}, step{0x03, 1}, step{0x02, 1}, step{0x00, 1}, step{0x01, 2}}) {
        EXPECT_EQ(k.control(0x21, 0x22, s.lines, 0, 0).status, 0);
        EXPECT_EQ(b.resets, s.resets) << "lines " << s.lines;
    }
    EXPECT_TRUE(dev.dtr());
    EXPECT_EQ(k.control(0x21, 0x23, 0xFFFF, 0, 0).status, 0);  // SEND_BREAK
    EXPECT_EQ(k.control(0x21, 0x22, 0, 1, 0).status, -32) << "to the data interface";
    EXPECT_EQ(k.control(0x21, 0x02, 0, 0, 0).status, -32) << "SET_COMM_FEATURE, no capability of it";
    EXPECT_EQ(k.control(0x40, 0x22, 1, 0, 0).status, -32) << "a vendor request";
}

TEST_F(uno, CarriesBytesOnlyAtTheBoardsLineCoding) {
    const std::vector<std::uint8_t> hello{'H', 1, 0, 7, 0x5b};
    k.submit(4, false, 5, {}, hello);
    EXPECT_EQ(k.take().status, 0);
    EXPECT_TRUE(b.given.empty()) << "at 9600 baud the board's UART takes nothing";
    EXPECT_EQ(dev.dropped, 5);
    out(0x20, 0, megabaud);
    k.submit(4, false, 5, {}, hello);
    EXPECT_EQ(k.take().status, 0);
    EXPECT_EQ(b.given, hello);

    // A bulk IN waits for the board; what it says comes in the next.
    const std::uint32_t seq = k.submit(3, true, 128);  // bulk IN 3 (0x83)
    EXPECT_FALSE(k.waiting());
    b.coming = {'h', 1, 2, 3};
    k.link().poke(clock::now());
    reply r = k.take();
    EXPECT_EQ(r.seqnum, seq);
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{'h', 1, 2, 3}));
    EXPECT_EQ(dev.frombytes, 4);
    // The notification endpoint has nothing to say.
    k.submit(2, true, 8);
    k.link().poke(clock::now());
    EXPECT_FALSE(k.waiting());
}
