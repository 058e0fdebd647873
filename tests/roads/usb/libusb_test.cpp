// The exchange of a run with a bridge through libusb's asynchronous
// transfers, below libusb: a stand-in bus takes the transfers the exchange
// submits and gives them back as a bridge would, on a clock of its own. A
// run goes out whole, in order, with its chunks in flight at once, and its
// answer comes back whole; an unplug, a failed transfer and a bridge that
// stops answering end it with every transfer given back before it is freed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "roads/usb/libusb.h"

namespace {

using lines = std::vector<std::string>;
using roads::libusb::endpoints;

// A bridge behind the transfer calls. Each event lets it give back the
// transfers it has cancelled, then serve up to perevent of the others in
// the order they were submitted: it takes an OUT transfer's bytes and
// answers each byte with one of payload (its bitwise complement), up to
// answers bytes in all, and fills
// an IN transfer with what it has to send, in packets that each start with
// the status bytes of ep. An IN transfer waits while it has nothing.
struct bus {
    endpoints ep;
    std::vector<std::uint8_t> received;  // the bytes it took, in order
    std::deque<std::uint8_t> answer;     // payload waiting for an IN transfer
    std::size_t answers = SIZE_MAX;
    long takes = -1;         // bytes it takes before it is pulled out; -1: never
    long answersfor = -1;    // events it answers in before it stops; -1: always
    int failnext = 0;        // the status the next OUT transfer ends with, 0: none
    bool onepacket = false;  // each IN transfer comes back with one packet at most
    int perevent = 1000;
    int eventerr = 0;  // what handling the events fails with once, 0: nothing
    bool gone = false;

    std::vector<libusb_transfer*> pending;  // submitted and not yet given back, in order
    std::set<libusb_transfer*> cancelled, live;
    std::size_t outs = 0, ins = 0, mostouts = 0, mostins = 0;
    long events = 0, incancels = 0, outcancels = 0;
    std::chrono::steady_clock::time_point clock{};
    std::vector<std::string> bad;

    bool isin(const libusb_transfer* t) const { return (t->endpoint & 0x80) != 0; }
    void giveback(libusb_transfer* t, libusb_transfer_status s, int actual) {
        pending.erase(std::find(pending.begin(), pending.end(), t));
        cancelled.erase(t);
        (isin(t) ? ins : outs)--;
        t->status = s;
        t->actual_length = actual;
        t->callback(t);
    }
    // Serves t; false when it waits.
    bool serve(libusb_transfer* t) {
        if (gone) {
            giveback(t, LIBUSB_TRANSFER_NO_DEVICE, 0);
            return true;
        }
        if (!isin(t)) {
            if (failnext) {
                const auto s = static_cast<libusb_transfer_status>(failnext);
                failnext = 0;
                giveback(t, s, 0);
                return true;
            }
            auto k = static_cast<std::size_t>(t->length);
            if (takes >= 0) k = std::min(k, static_cast<std::size_t>(takes) - received.size());
            for (std::size_t i = 0; i < k; ++i) {
                if (received.size() < answers) answer.push_back(static_cast<std::uint8_t>(~t->buffer[i]));
                received.push_back(t->buffer[i]);
            }
            if (k < static_cast<std::size_t>(t->length)) {
                gone = true;
                giveback(t, LIBUSB_TRANSFER_NO_DEVICE, static_cast<int>(k));
            } else {
                giveback(t, LIBUSB_TRANSFER_COMPLETED, t->length);
            }
            return true;
        }
        if (answer.empty()) return false;
        const auto length = static_cast<std::size_t>(t->length);
        if (length % ep.packet) bad.push_back("an IN transfer of part of a packet");
        std::size_t at = 0;
        while (at + ep.packet <= length && !answer.empty()) {
            for (std::size_t i = 0; i < ep.status; ++i) t->buffer[at++] = 0x31;
            for (std::size_t i = ep.status; i < ep.packet && !answer.empty(); ++i) {
                t->buffer[at++] = answer.front();
                answer.pop_front();
            }
            if (onepacket) break;
        }
        giveback(t, LIBUSB_TRANSFER_COMPLETED, static_cast<int>(at));
        return true;
    }
    // An event takes a millisecond when something is given back, else
    // the whole of tv, as libusb waits for one.
    int event(timeval* tv) {
        // An exchange that never ends: a hang, told and stopped.
        if (++events > 100000) {
            if (events == 100001) bad.push_back("still waiting after 100000 events");
            return LIBUSB_ERROR_OTHER;
        }
        if (eventerr) return std::exchange(eventerr, 0);
        int served = 0;
        for (; !cancelled.empty(); ++served) giveback(*cancelled.begin(), LIBUSB_TRANSFER_CANCELLED, 0);
        if (answersfor < 0 || events <= answersfor) {
            for (std::size_t i = 0; i < pending.size() && served < perevent;) {
                if (serve(pending[i])) ++served;
                else ++i;
            }
        }
        if (served) clock += std::chrono::milliseconds(1);
        else clock += std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec);
        return 0;
    }
};

bus* on = nullptr;

const roads::libusb::transfercalls standin = {
    [](int iso) {
        libusb_transfer* t = libusb_alloc_transfer(iso);
        on->live.insert(t);
        return t;
    },
    [](libusb_transfer* t) {
        if (std::count(on->pending.begin(), on->pending.end(), t)) on->bad.push_back("a transfer freed in flight");
        on->live.erase(t);
        libusb_free_transfer(t);
    },
    [](libusb_transfer* t) {
        if (on->gone) return static_cast<int>(LIBUSB_ERROR_NO_DEVICE);
        if (std::count(on->pending.begin(), on->pending.end(), t)) on->bad.push_back("a transfer submitted twice");
        on->pending.push_back(t);
        if (on->isin(t)) on->mostins = std::max(on->mostins, ++on->ins);
        else on->mostouts = std::max(on->mostouts, ++on->outs);
        return 0;
    },
    [](libusb_transfer* t) {
        ++(on->isin(t) ? on->incancels : on->outcancels);
        if (!std::count(on->pending.begin(), on->pending.end(), t)) return static_cast<int>(LIBUSB_ERROR_NOT_FOUND);
        on->cancelled.insert(t);
        return 0;
    },
    [](libusb_context*, timeval* tv, int*) { return on->event(tv); },
    [] { return on->clock; },
};

// The exchange on the stand-in bus b.
struct onbus {
    roads::libusb::transfercalls kept = roads::libusb::transfers;
    explicit onbus(bus& b) {
        on = &b;
        roads::libusb::transfers = standin;
    }
    ~onbus() {
        roads::libusb::transfers = kept;
        on = nullptr;
    }
    onbus(const onbus&) = delete;
    onbus& operator=(const onbus&) = delete;
};

const endpoints ch341a{0x02, 0x82, 32, 0, 128 * 32};  // no status bytes
const endpoints ft232h{0x02, 0x81, 512, 2, 4096};     // two status bytes a packet

std::vector<std::uint8_t> run(std::size_t n) {
    std::vector<std::uint8_t> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return r;
}

std::vector<std::uint8_t> complement(const std::vector<std::uint8_t>& v, std::size_t k) {
    std::vector<std::uint8_t> c;
    for (std::size_t i = 0; i < k; ++i) c.push_back(static_cast<std::uint8_t>(~v[i]));
    return c;
}

// A run goes out whole and in order, its chunks after the first too, with
// as many OUT transfers in flight as it has chunks, up to 32, and four IN
// transfers for its answer, each given back again until the answer is
// whole; a run that wants no answer still ends only when its last byte has
// gone out.
TEST(Libusb, ARunGoesOutWholeAndItsAnswerComesBackWhole) {
    struct row {
        const char* name;
        endpoints ep;
        std::size_t n, want;
        int perevent;
        bool onepacket;
        std::size_t mostouts;
        std::size_t extra = 0;  // bytes the bridge answers beyond those wanted
    };
    const row rows[] = {
        {"a short run", ch341a, 40, 40, 1000, false, 1},
        {"a write, one transfer an event", ch341a, 3 * 4096 + 100, 0, 1, false, 4},
        {"a write of more chunks than are in flight", ch341a, 40 * 4096, 0, 1000, false, 32},
        {"a read's run", ch341a, 61726, 61726 / 3, 1000, false, 16},
        {"an answer of many transfers, a packet each", ch341a, 5000, 5000, 3, true, 2},
        {"on a bridge with status bytes", ft232h, 64518, 64518, 1000, false, 16},
        {"with status bytes, a packet a transfer", ft232h, 9000, 9000, 2, true, 3},
        {"a bridge that answers more than is wanted", ch341a, 5000, 3000, 1000, false, 2, 1500},
        {"with status bytes, more than is wanted", ft232h, 9000, 8000, 1000, false, 3, 1000},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        bus b;
        b.ep = c.ep;
        b.perevent = c.perevent;
        b.onepacket = c.onepacket;
        b.answers = c.want + c.extra;
        const onbus use(b);
        const std::vector<std::uint8_t> out = run(c.n);
        std::vector<std::uint8_t> in(c.want + 8192, 0xEE);
        const roads::exchanged m =
            roads::libusb::exchange(nullptr, nullptr, c.ep, out.data(), c.n, in.data(), c.want, 2000);
        EXPECT_EQ(m.err, roads::usbok);
        EXPECT_EQ(m.sent, c.n);
        EXPECT_EQ(m.got, c.want);
        EXPECT_EQ(b.received, out) << "every byte, in order";
        EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.begin() + static_cast<long>(c.want)),
                  complement(out, c.want));
        EXPECT_EQ(std::count(in.begin() + static_cast<long>(c.want), in.end(), 0xEE), 8192)
            << "nothing past what was wanted";
        EXPECT_EQ(b.mostouts, c.mostouts) << "OUT transfers in flight at once";
        EXPECT_EQ(b.mostins, c.want ? 4U : 0U) << "IN transfers in flight at once";
        EXPECT_EQ(b.outcancels, 0) << "no byte of the run taken back";
        EXPECT_LE(b.incancels, 3) << "the IN transfers still waiting once the answer is whole";
        EXPECT_EQ(b.pending.size(), 0U);
        EXPECT_EQ(b.live.size(), 0U) << "every transfer freed";
        EXPECT_EQ(b.bad, lines{});
    }
}

// A bridge pulled out, a transfer that fails, a submit refused, or a bridge
// that stops answering ends the exchange with its error and what went
// through before it: every transfer still in flight is cancelled and given
// back before it is freed. One that stops answering ends after its
// timeout, on the clock the exchange reads, in a bounded number of events.
TEST(Libusb, AFailureOrASilenceEndsItWithEveryTransferGivenBack) {
    struct row {
        const char* name;
        long takes, answersfor;
        int failnext, eventerr;
        bool gone;
        int perevent;
        int err;
        std::size_t sent;  // of the 5 chunks of 4096 bytes; SIZE_MAX: no more than the bridge took
    };
    const row rows[] = {
        {"pulled out after two chunks", 2 * 4096, -1, 0, 0, false, 1000, roads::usbnodevice, 2 * 4096},
        {"pulled out in the middle of the first chunk", 1000, -1, 0, 0, false, 1000, roads::usbnodevice, SIZE_MAX},
        {"an OUT transfer stalls", -1, -1, LIBUSB_TRANSFER_STALL, 0, false, 1, roads::usbpipe, 0},
        {"an OUT transfer fails", -1, -1, LIBUSB_TRANSFER_ERROR, 0, false, 1, roads::usbio, 0},
        {"gone before the first submit", -1, -1, 0, 0, true, 1000, roads::usbnodevice, 0},
        {"handling the events fails", -1, -1, 0, LIBUSB_ERROR_NO_DEVICE, false, 1000, roads::usbnodevice, 0},
        {"no answer at all", -1, 0, 0, 0, false, 1000, roads::usbtimeout, 0},
        {"silent after its first event", -1, 1, 0, 0, false, 1000, roads::usbtimeout, 5 * 4096},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        bus b;
        b.ep = ch341a;
        b.takes = c.takes;
        b.answersfor = c.answersfor;
        b.failnext = c.failnext;
        b.eventerr = c.eventerr;
        b.gone = c.gone;
        b.perevent = c.perevent;
        const onbus use(b);
        const std::size_t n = 5 * 4096;
        const std::vector<std::uint8_t> out = run(n);
        std::vector<std::uint8_t> in(2 * n);
        const auto start = b.clock;
        const roads::exchanged m =
            roads::libusb::exchange(nullptr, nullptr, ch341a, out.data(), n, in.data(), 2 * n, 1500);
        EXPECT_EQ(m.err, c.err);
        if (c.sent != SIZE_MAX) {
            EXPECT_EQ(m.sent, c.sent);
        }
        EXPECT_LE(m.sent, b.received.size());
        EXPECT_LE(m.got, b.received.size());
        EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.begin() + static_cast<long>(m.got)), complement(out, m.got));
        if (c.err == roads::usbtimeout) {
            EXPECT_GE(b.clock - start, std::chrono::milliseconds(1500)) << "not before its timeout";
            EXPECT_LE(b.events, 1500 / 100 + 3) << "an event every 100 ms, and one to give back the cancelled";
        } else {
            EXPECT_LE(b.events, 2) << "the failure, then the cancelled given back";
        }
        EXPECT_EQ(b.pending.size(), 0U) << "all given back";
        EXPECT_EQ(b.live.size(), 0U) << "all freed";
        EXPECT_EQ(b.bad, lines{});
    }
}

}  // namespace
