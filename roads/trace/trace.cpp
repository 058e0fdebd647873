#include "roads/trace/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "bus/wire.h"
#include "files/fd.h"
#include "files/path.h"

namespace roads {

using bus::cs;
using bus::di;
using bus::dout;
using bus::pins;
using bus::sk;
namespace {

// The dump's short names for the four wires, in the order of bus::pins.
constexpr char ids[pins.size()] = {'!', '"', '#', '$'};

constexpr std::uint8_t outmask = cs.mask | sk.mask | di.mask;

// The time unit is one tick. It is called a microsecond because a tick on
// a real port (one bus cycle out, one in) takes about that long, so viewers
// show plausible times; the sample rate sigrok reports is then 1 MHz.
constexpr const char* header =
    "$version eepio $end\n"
    "$comment one time unit per tick: a write of the data register, then a read of the "
    "status register $end\n"
    "$timescale 1 us $end\n"
    "$scope module eepio $end\n";

class tracer final : public bus::seam {
public:
    tracer(std::unique_ptr<bus::seam> in, const char* p, files::stopflag s) : inner(std::move(in)), path(p), stop(s) {
        // A name of one of the caller's descriptors is that descriptor,
        // written at its offset (the file it is open on is not emptied); one
        // that was closed at the start may be one of the program's own files
        // by now, and is none.
        int n = files::fdnamed(path);
        dump.n = n >= 0 ? files::caller(n, true) : ::open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (dump.n < 0) throw bus::fault("cannot create trace " + path + ": " + bus::reason(errno));
        std::string h = header;
        for (std::size_t i = 0; i < pins.size(); ++i)
            h += std::string("$var wire 1 ") + ids[i] + " " + pins[i].name + " $end\n";
        h += "$upscope $end\n$enddefinitions $end\n";
        put(h.data(), h.size());
        drain();
        if (err) throw bus::fault("cannot write trace " + path + ": " + bus::reason(err));
    }

    // The run goes to the seam behind as it is, in one piece; the dump
    // records it afterwards, tick for tick: each tick's write, then its read.
    // After a fault it records as far as the seam got, a tick whose read
    // failed with its write alone.
    void carry(bus::tickrun& r) override {
        try {
            inner->carry(r);
        } catch (const bus::fault&) {
            record(r, r.written, r.read);
            throw;
        }
        record(r, r.size(), r.size());
    }
    int pollsperrun() const override { return inner->pollsperrun(); }
    std::int64_t clockns() const override { return inner->clockns(); }

    std::string name() const override { return inner->name(); }
    std::string nochip() const override { return inner->nochip(); }
    std::string dopin() const override { return inner->dopin(); }

    void finish() override {
        // The dump is completed even when the seam fails to finish; the
        // seam's failure is the one reported.
        std::exception_ptr failed;
        try {
            inner->finish();
        } catch (...) {
            failed = std::current_exception();
        }
        // The closing timestamp: sample counts run from the first timestamp
        // to the last, so this one makes them equal to the number of ticks.
        // A tick cut short by a failed read still shows its write.
        if (stamped) ++ticks;
        stamp();
        drain();
        int e = err;
        if (dump.close() != 0 && !e) e = errno;
        if (failed) std::rethrow_exception(failed);
        if (e) throw bus::fault("cannot write trace " + path + ": " + bus::reason(e));
    }

private:
    // Enough for one tick: its timestamp and four changes.
    static constexpr std::size_t room = 64;

    void record(const bus::tickrun& r, std::size_t written, std::size_t read) {
        for (std::size_t i = 0; i < written; ++i) {
            note(r.lines()[i], outmask);
            if (i >= read) break;
            note(r.status()[i], dout.mask);
            ++ticks;
            stamped = false;
            if (used > sizeof buf - room) drain();
        }
    }

    // Writes the changes of the lines in mask, each new value of this tick
    // against the one the dump shows.
    void note(std::uint8_t v, std::uint8_t mask) {
        std::uint8_t changed = static_cast<std::uint8_t>((v ^ shown) | ~known) & mask;
        if (!changed) return;
        if (!stamped) stamp();
        for (std::size_t i = 0; i < pins.size(); ++i) {
            if (changed & pins[i].mask) {
                buf[used++] = (v & pins[i].mask) ? '1' : '0';
                buf[used++] = ids[i];
                buf[used++] = '\n';
            }
        }
        shown = static_cast<std::uint8_t>((shown & ~mask) | (v & mask));
        known |= mask;
    }

    void stamp() {
        buf[used++] = '#';
        used = static_cast<std::size_t>(std::to_chars(buf + used, buf + sizeof buf, ticks).ptr - buf);
        buf[used++] = '\n';
        stamped = true;
    }

    void put(const char* p, std::size_t n) {
        if (!err) err = files::writeall(dump.n, p, n, files::realdisk(), stop);
    }

    // A failed write ends the dump but not the command: the wire must see
    // the same ticks with or without a trace. finish() reports it.
    void drain() {
        put(buf, used);
        used = 0;
    }

    std::unique_ptr<bus::seam> inner;
    std::string path;
    files::stopflag stop;
    files::fd dump;
    int err = 0;              // errno of the first failed write, 0 if none
    std::uint64_t ticks = 0;  // ticks so far; the timestamp of the next one
    bool stamped = false;     // this tick's timestamp is in the buffer
    std::uint8_t shown = 0;   // the levels the dump shows, as port bits
    std::uint8_t known = 0;   // the lines the dump has given a value yet
    std::size_t used = 0;
    char buf[1 << 16];
};

}  // namespace

std::unique_ptr<bus::seam> trace(std::unique_ptr<bus::seam> inner, const char* path, files::stopflag stop) {
    return std::make_unique<tracer>(std::move(inner), path, stop);
}

}  // namespace roads
