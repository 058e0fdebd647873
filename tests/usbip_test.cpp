// The USB/IP device emulator of the real-kernel test, against a stand-in of
// vhci_hcd on a socket pair: the messages the kernel sends, the answers it
// takes, and the FT232R's CBUS pins reaching the simulated chip.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/usbip/chip.h"
#include "tests/usbip/ftdi.h"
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
    for (std::uint8_t r : {0x00, 0x01, 0x02, 0x03, 0x04}) EXPECT_EQ(k.control(0x40, r, 0, 0, 0).status, 0);
    EXPECT_EQ(k.control(0xC0, 0x05, 0, 0, 2).data, (std::vector<std::uint8_t>{0x01, 0x60}));
    EXPECT_EQ(dev.requests()[0x0a], 2);
}

TEST_F(ft232r, CbusPinsClockAReadOutOfTheChip) {
    wire.chip().mem[5] = 0x1234;
    // As gpiolib requests the lines: CBUS mode, then each line's direction.
    for (std::uint8_t m : {0x00, 0x10, 0x30, 0x70, 0x70}) EXPECT_EQ(k.control(0x40, 0x0b, 0x2000 | m, 0, 0).status, 0);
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
    std::uint32_t u = k.unlink(third);
    reply ru = k.take();
    EXPECT_EQ(ru.command, 4U);
    EXPECT_EQ(ru.seqnum, u);
    EXPECT_EQ(ru.status, -104);
    EXPECT_EQ(k.link().poke(t0 + std::chrono::seconds(1)), clock::time_point::max());
    EXPECT_FALSE(k.waiting());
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

}  // namespace
