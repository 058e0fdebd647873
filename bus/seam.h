#pragma once
// The one connection to the hardware. Every way to the chip (each road of
// roads/, the trace around one, a test's stand-in) is a seam: it carries
// out runs of ticks, each tick one write of the data register (CS, SK, DI)
// and one read of the status register (DO in bit 5), and gives back the
// status byte of every tick. Users read "road" for the same thing.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bus {

// A port access that failed: the message names the device and the reason,
// ready to be printed as it stands.
struct fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// strerror(err) with its first letter in lower case, as messages marked it.
std::string reason(int err);

// Ticks that go out together. The protocol knows every byte of a run before
// it starts: a run ends only where the next tick depends on what the chip
// answered (a poll of a wait, the end of a chip operation). Its storage is
// kept from run to run, so that building one allocates nothing.
class tickrun {
public:
    tickrun() = default;
    tickrun(const tickrun&) = default;
    tickrun& operator=(const tickrun&) = default;
    // A run moved from is empty and has no room left, as a new one.
    tickrun(tickrun&& o) noexcept { take(o); }
    tickrun& operator=(tickrun&& o) noexcept {
        if (this != &o) take(o);
        return *this;
    }
    ~tickrun() = default;

    std::size_t size() const { return n; }
    // The data-register byte of each tick, in order.
    std::uint8_t* lines() { return line.data(); }
    const std::uint8_t* lines() const { return line.data(); }
    // The status byte read after each tick, as carry() leaves it: room for
    // size() bytes is always there.
    std::uint8_t* status() { return stat.data(); }
    const std::uint8_t* status() const { return stat.data(); }
    // The ticks whose status the protocol looks at, ascending.
    std::span<const std::uint32_t> sampled() const { return {marked.data(), nsampled}; }

    // Room for k more ticks, their bytes to be written by the caller. There
    // are always 16 bytes of room past the end, so that a caller may write a
    // slot's six bytes as one word of eight, or copy ticks sixteen at a time.
    std::uint8_t* extend(std::size_t k) {
        if (n + k + 16 > room) grow(n + k + 16);
        std::uint8_t* at = line.data() + n;
        n += k;
        return at;
    }
    // Marks tick t (counted in this run) as one whose status will be read.
    void mark(std::uint32_t t) {
        if (nsampled == markroom) growmarks();
        marked[nsampled++] = t;
    }
    // Room for k more marks, to be written by the caller in ascending order.
    std::uint32_t* marks(std::size_t k) {
        while (nsampled + k > markroom) growmarks();
        std::uint32_t* at = marked.data() + nsampled;
        nsampled += k;
        return at;
    }
    void clear() { n = nsampled = written = read = 0; }

    // After a fault: the ticks whose write went out, and those whose read
    // came back too (one fewer when the read of the last one failed).
    std::size_t written = 0, read = 0;

private:
    void take(tickrun& o) noexcept {
        line = std::move(o.line);
        stat = std::move(o.stat);
        marked = std::move(o.marked);
        n = std::exchange(o.n, 0);
        nsampled = std::exchange(o.nsampled, 0);
        room = std::exchange(o.room, 0);
        markroom = std::exchange(o.markroom, 0);
        written = std::exchange(o.written, 0);
        read = std::exchange(o.read, 0);
        o.line.clear();
        o.stat.clear();
        o.marked.clear();
    }
    // Out of line: the paths that build a run stay short.
    void grow(std::size_t k);
    void growmarks();
    std::vector<std::uint8_t> line, stat;
    std::vector<std::uint32_t> marked;
    std::size_t n = 0, nsampled = 0;
    std::size_t room = 0, markroom = 0;  // the sizes of line and marked
};

// The first failed access of a seam to a device, kept: after it nothing more
// is sent, and every later access and the end of the command throw it again.
class keptfault {
public:
    bool failed() const { return !failure.empty(); }
    // Throws the failure kept, if any.
    void check() const {
        if (failed()) throw fault(failure);
    }
    // Keeps message as the failure, unless one is kept already.
    void keep(std::string message) {
        if (!failed()) failure = std::move(message);
    }
    // Keeps "DEVICE: WHAT: REASON" (the reason from errno) and throws it.
    [[noreturn]] void fail(const std::string& device, const char* what) {
        const int err = errno;
        failure = device + ": " + what + ": " + reason(err);
        throw fault(failure);
    }

private:
    std::string failure;
};

// A seam holds its device: it is never copied.
class seam {
public:
    seam() = default;
    seam(const seam&) = delete;
    seam& operator=(const seam&) = delete;
    virtual ~seam() = default;
    // Carries out the ticks of r in order and leaves r.status one byte per
    // tick. On a parallel port and the simulated chip each tick is one write,
    // then one read. A seam that pays for every byte it moves may read only
    // the ticks in r.sampled() and give every other tick the status of the last
    // tick it did read (0 before any), so that no unread tick shows DO high;
    // it may carry a stretch of unchanged ticks as a wait of the same length.
    // Throws bus::fault on failure, with r.written and r.read set; nothing
    // more is sent after one.
    virtual void carry(tickrun& r) = 0;
    // The polls a wait for the chip puts into one run: 1 where a run costs
    // no more than its ticks (a port), more where every run is a round trip.
    virtual int pollsperrun() const { return 1; }
    // The time now on the clock the chip's cycle runs on, in nanoseconds,
    // for the wait's limit in time: the machine's monotonic clock on a road
    // to a chip. -1 where the chip counts its time in ticks (a test double),
    // which no speed of the host can outrun: the limit is the polls alone.
    virtual std::int64_t clockns() const { return -1; }
    // End of the command: release the device, store what must be stored.
    // Throws bus::fault when that fails. The destructor only cleans up.
    virtual void finish() {}
    // What messages call this seam: its device, port or file.
    virtual std::string name() const { return "the port"; }
    // What else to check when no chip answers on this seam, as a clause
    // for the line that says so; empty when there is nothing more to say.
    virtual std::string nochip() const { return {}; }
    // Where DO comes in on this seam, as the hints of those lines name it
    // ("DB-25 pin 12", "D7 (DIN on the 93xx adapter)").
    virtual std::string dopin() const { return "DO's pin"; }
};

// A seam that moves one tick at a time through out() and in(): test
// doubles and stand-ins, where the cost of a call does not matter.
class tickseam : public seam {
public:
    // Writes the data register.
    virtual void out(std::uint8_t w) = 0;
    // Reads the status register; DO is bit 5.
    virtual std::uint8_t in() = 0;
    void carry(tickrun& r) override {
        r.written = r.read = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            out(r.lines()[i]);
            ++r.written;
            r.status()[i] = in();
            ++r.read;
        }
    }
};

}  // namespace bus
