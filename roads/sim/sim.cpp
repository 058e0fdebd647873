// The simulated chip behind the seam, its cells kept in a chip image file.

#include "roads/sim/sim.h"

#include "roads/common/road.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus/wire.h"
#include "files/fd.h"
#include "files/path.h"
#include "files/replace.h"
#include "roads/sim/sim.h"
#include "sim/eeprom.h"

namespace roads::simulated {

namespace {

using files::fd;
using files::writeall;

constexpr std::string_view accepted =
    "sim[,busy=TICKS|,cycle=US][,chip=NAME][,dolow|,open][,log=FILE][,pace=NS][,polls=N][,stuck=CELL][,trip=US][,"
    "unstable=CELL]:PATH";
constexpr std::uint32_t maxbusy = 10000000;
constexpr std::uint32_t maxpace = 10000000;
// A cycle on the wall clock, and a round trip before each run, in
// microseconds: a real part takes 1 to 10 ms, a USB or serial round trip
// 0.1 to 10 ms, and a loaded host more.
constexpr std::uint32_t mincycle = 10, maxcycle = 100000;
constexpr std::uint32_t maxtrip = 100000;
// The shortest programming cycle the chip may take. The program takes a
// first poll with DO high throughout as a cycle that never started, and that
// poll begins 30 ticks after CS falls; a real chip is busy for at least
// about a millisecond, some 500 ticks even on the fastest port, so 100
// ticks is below anything real yet keeps the busy display in sight.
constexpr std::uint32_t minbusy = 100;

[[noreturn]] void fail(const std::string& path, int e) { throw bus::fault(path + ": " + bus::reason(e)); }

// The transcript's failures name it as the transcript: its name alone would
// read as the chip's file.
[[noreturn]] void logfail(const char* what, const std::string& path, int e) {
    throw bus::fault(std::string("cannot ") + what + " the simulated chip's transcript " + path + ": " +
                     bus::reason(e));
}

using memory = std::vector<std::uint16_t>;

// The chip's file holds its cells in address order as a chip image does: a
// word in two bytes, low byte first, or a byte alone in 8-bit organisation.
std::vector<std::uint8_t> bytesof(const ::chip::geometry& g, std::span<const std::uint16_t> mem) {
    std::vector<std::uint8_t> b;
    b.reserve(mem.size() * static_cast<std::size_t>(g.org / 8));
    for (std::uint16_t c : mem) {
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        if (g.org == 16) b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

memory cellsof(const ::chip::geometry& g, const std::vector<std::uint8_t>& b) {
    const std::size_t step = static_cast<std::size_t>(g.org / 8);
    memory mem(static_cast<std::size_t>(g.cells));
    for (std::size_t i = 0; i < mem.size(); ++i)
        mem[i] = static_cast<std::uint16_t>(step == 2 ? b[2 * i] | b[2 * i + 1] << 8 : b[i]);
    return mem;
}

// Reads the chip image in f, exactly g's size, into mem.
void load(int f, const std::string& path, const ::chip::geometry& g, memory& mem) {
    // One byte more than an image, so that a longer file shows itself. A
    // signal cuts a blocked read short (a FIFO): the command then stops.
    std::vector<std::uint8_t> b(static_cast<std::size_t>(g.bytes()) + 1);
    std::size_t got = 0;
    while (got < b.size()) {
        ssize_t r = ::read(f, b.data() + got, b.size() - got);
        if (r < 0) fail(path, errno);
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    if (got != static_cast<std::size_t>(g.bytes()))
        throw bus::fault(path + ": not a " + std::to_string(g.bytes()) + "-byte chip image of a " +
                         std::string(g.name) + " (chip=" + std::string(g.name) + ")");
    mem = cellsof(g, b);
}

// A chip's file that this command created as a blank chip. It is removed
// again when the command ends without storing its cells (refused before the
// first tick, for the trace or the transcript), so that a refused command
// leaves no file behind; one that has taken its place meanwhile is kept.
struct blankfile {
    std::string path;  // empty: the file was there before, or is kept
    dev_t dev = 0;
    ino_t ino = 0;
    blankfile() = default;
    blankfile(const blankfile&) = delete;
    blankfile& operator=(const blankfile&) = delete;
    ~blankfile() {
        struct stat st {};
        if (!path.empty() && ::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino)
            ::unlink(path.c_str());
    }
};

// Opens the chip's file and holds it locked, as a claimed port is held: a
// second command on the same chip waits until the first has stored its
// cells. The first replaces the file by a rename, so a command that got the
// lock on a file that has been replaced meanwhile starts again on the new
// one. A file that does not exist is created as a blank chip, whole; when
// the one locked is that file, made names it. waiting is told once, before
// the first wait. A regular file is opened for writing too (into), so that
// each cell can be written where it is as its cycle ends; anything else (a
// FIFO) is only read, and replaced at the end. Either way a file the user
// may not write is refused, as opening it for writing would be: the rename
// would get round its permissions and make it the user's.
int lockchip(const std::string& path, const std::string& name, const ::chip::geometry& g, const memory& blank,
             blankfile& made, const waitnote& waiting, fd& into) {
    bool toldwaiting = false;
    dev_t dev = 0;
    ino_t ino = 0;  // the file this command created, 0 if none
    for (;;) {
        fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (f.n < 0 && errno == ENOENT) {
            files::newfile created;
            auto b = bytesof(g, blank);
            int e = created.create(path, "sim");
            if (e == 0) e = created.commit(b.data(), b.size(), false);
            if (e != 0 && e != EEXIST) fail(path, e);
            if (e == 0) {
                dev = created.device();
                ino = created.inode();
            }
            continue;
        }
        if (f.n < 0) fail(path, errno);
        if (::flock(f.n, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) fail(path, errno);
            if (!toldwaiting && waiting) waiting(name);
            toldwaiting = true;
            if (::flock(f.n, LOCK_EX) != 0) fail(path, errno);
        }
        struct stat held {
        }, now{};
        if (::fstat(f.n, &held) != 0) fail(path, errno);
        if (::stat(path.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) continue;
        if (ino != 0 && held.st_dev == dev && held.st_ino == ino) {
            made.path = path;
            made.dev = dev;
            made.ino = ino;
        }
        if (!S_ISREG(held.st_mode)) {
            if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) fail(path, errno);
            return std::exchange(f.n, -1);
        }
        fd w(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (w.n < 0) fail(path, errno);
        struct stat wst {};
        if (::fstat(w.n, &wst) != 0) fail(path, errno);
        if (wst.st_dev == held.st_dev && wst.st_ino == held.st_ino) {
            into.n = std::exchange(w.n, -1);
            return std::exchange(f.n, -1);
        }
    }
}

// Writes n bytes at b to f at offset at, again after an interrupted call;
// 0 or errno.
int writeat(int f, const std::uint8_t* b, std::size_t n, off_t at) {
    while (n > 0) {
        ssize_t r = ::pwrite(f, b, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) return ENOSPC;
        b += r;
        n -= static_cast<std::size_t>(r);
        at += r;
    }
    return 0;
}

// The end of path's chain of links; a chain longer than the kernel
// follows is refused, as opening it would be.
std::string followed(const std::string& path) {
    std::optional<std::string> end = files::follow(path);
    if (!end) fail(path, ELOOP);
    // A name of one of the caller's descriptors leads to the file it is open
    // on only while that file has a name: /proc names a deleted file
    // "PATH (deleted)" and a pipe "pipe:[N]", which are no file at all.
    if (int n = files::fdnamed(path); n >= 0) {
        struct stat open {
        }, at{};
        if (::fstat(n, &open) != 0 || ::stat(end->c_str(), &at) != 0 || open.st_dev != at.st_dev ||
            open.st_ino != at.st_ino)
            throw bus::fault(path +
                             ": the file it is open on has no name to store the cells under (deleted, or not"
                             " a file); name the chip's file itself");
    }
    return *end;
}

class fileseam : public bus::seam {
public:
    fileseam(const options& o, const waitnote& waiting)
        : member(o.conf.member),
          cells(o.conf),
          path(followed(o.path)),
          label("sim:" + o.path),
          logpath(o.log),
          pace(std::chrono::nanoseconds(o.pace)),
          trip(std::chrono::microseconds(o.trip)),
          timed(o.conf.cyclens > 0),
          polls(o.polls) {
        held.n = lockchip(path, label, member, cells.mem, fresh, waiting, into);
        load(held.n, path, member, cells.mem);
        // A real chip keeps each cell from the end of its cycle, whatever
        // becomes of the command: the cell goes into the file then, where it
        // is, so that a kill -9 leaves what a chip would hold. The lock stays
        // on the same file, and each cycle's cells go in one write that never
        // crosses a page (a whole image is at most 2048 bytes), so that at no
        // moment is the file short or a cell half written.
        if (into.n >= 0) cells.kept = [this](std::uint32_t first, std::uint32_t count) { keep(first, count); };
        // At the end the whole image replaces the file, through a new file
        // beside the old one, flushed to the disk; prove now, before the
        // first tick, that the folder takes one.
        if (int e = files::newfile().create(path, "sim")) {
            if (e == EBUSY)
                throw bus::fault(path +
                                 ": it is a mount point, which no rename can replace (unmount it, or use another"
                                 " file)");
            fail(path, e);
        }
        // The transcript is emptied, or created, only at the chip's first
        // instruction (or by finish()): a command refused after this (a
        // trace that cannot be created) leaves an old one as it was and
        // makes none. Prove now that it can be written.
        if (!logpath.empty()) {
            // A name of one of the caller's descriptors is that descriptor,
            // written at its offset and never emptied.
            int n = files::fdnamed(logpath);
            through = n >= 0;
            log.n = through ? files::caller(n, true) : ::open(logpath.c_str(), O_WRONLY | O_CLOEXEC);
            if (log.n < 0 && errno == ENOENT && !through) {
                if (int e = files::newfile().create(followed(logpath), "sim")) logfail("create", logpath, e);
            } else if (log.n < 0) {
                logfail("create", logpath, errno);
            }
        }
    }

    // The chip sees each tick's write, then gives its status, as on a port.
    void carry(bus::tickrun& r) override {
        const std::size_t n = r.size();
        // A road whose runs are round trips: the chip's cycle goes on while
        // the run is on its way.
        if (trip.count()) std::this_thread::sleep_for(trip);
        for (std::size_t i = 0; i < n; ++i) {
            // A paced chip is as slow as one on a real port, where each tick
            // waits for the bus: time enough to interrupt a save by hand.
            if (pace.count()) {
                auto now = std::chrono::steady_clock::now();
                while (now < next) now = std::chrono::steady_clock::now();
                next = now + pace;
            }
            try {
                cells.out(r.lines()[i]);
            } catch (const bus::fault&) {
                // A cell that could not be written into the file, before
                // this tick's write was taken.
                r.written = r.read = i;
                throw;
            }
            r.status()[i] = cells.in();
            if (cells.log().size() != logged) {
                try {
                    logthrough();
                } catch (const bus::fault&) {
                    r.written = r.read = i + 1;
                    throw;
                }
            }
        }
    }
    std::string name() const override { return label; }
    std::string dopin() const override { return "the dolow and open options of sim"; }
    int pollsperrun() const override { return polls; }
    // A chip whose cycle counts ticks cannot be outrun: its wait is limited
    // by polls alone. One on the wall clock limits it in time as well.
    std::int64_t clockns() const override { return timed ? bus::seam::clockns() : -1; }

    // Stores the cells (path holds the old image or the new one, never part
    // of one), then lets the next command have the chip.
    void finish() override {
        fresh.path.clear();  // the command ran: its chip's file stays
        files::newfile stored;
        auto b = bytesof(member, cells.mem);
        int e = stored.create(path, "sim");
        if (e == 0) e = stored.commit(b.data(), b.size());
        if (e != 0) fail(path, e);
        held.close();
        if (logpath.empty()) return;
        logthrough(true);
        if (log.close() != 0) logfail("write", logpath, errno);
    }

private:
    // The transcript's lines since the last, written through as the chip
    // decodes them, so that after a kill -9 it holds every instruction
    // taken, as the chip's file holds every cycle that ended. Its file is
    // created or emptied at the first line (or by finish, when no line
    // came).
    void logthrough(bool last = false) {
        const std::string& t = cells.log();
        if (!logstarted && (t.size() != logged || last)) {
            if (log.n < 0) log.n = ::open(logpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (log.n < 0) logfail("create", logpath, errno);
            struct stat st {};
            if (!through && ::fstat(log.n, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(log.n, 0) != 0)
                logfail("write", logpath, errno);
            logstarted = true;
        }
        if (t.size() == logged) return;
        if (int e = writeall(log.n, t.data() + logged, t.size() - logged)) logfail("write", logpath, e);
        logged = t.size();
    }

    // The cells of a cycle that has ended, written into the file.
    void keep(std::uint32_t first, std::uint32_t count) {
        fresh.path.clear();  // the file holds what a command wrote: it stays
        const auto b = bytesof(member, std::span<const std::uint16_t>(cells.mem).subspan(first, count));
        const auto at = static_cast<off_t>(first * static_cast<std::uint32_t>(member.org / 8));
        if (int e = writeat(into.n, b.data(), b.size(), at)) fail(path, e);
    }

    ::chip::geometry member;
    sim::eeprom cells;
    std::string path;   // the file itself, its links followed
    std::string label;  // what messages call the chip
    std::string logpath;
    fd held;               // the chip's file, locked for the whole command
    fd into{-1};           // the same file for writing the cells into it; -1 for a FIFO
    blankfile fresh;       // the chip's file, if this command created it; removed before held is closed
    fd log{-1};              // the transcript; -1 until its first line if new
    bool through = false;    // log is the caller's descriptor
    bool logstarted = false;  // log has been created or emptied
    std::size_t logged = 0;   // the transcript's bytes written so far
    std::chrono::nanoseconds pace;
    std::chrono::microseconds trip;
    bool timed;
    int polls;
    std::chrono::steady_clock::time_point next{};
};

}  // namespace

options parse(const roads::value& v, const ::chip::geometry* named) {
    if (v.word != "sim" || !v.rest) roads::refuse(v, accepted, "not a simulated chip");
    if (v.rest->empty()) roads::refuse(v, accepted, "no chip image path after ':'");
    options o;
    o.path = *v.rest;
    enum : std::size_t { busy, chip, cycle, dolow, open, log, pace, polls, stuck, trip, unstable };
    constexpr roads::option known[] = {
        {"busy", true},  {"chip", true},  {"cycle", true}, {"dolow", false}, {"open", false},    {"log", true},
        {"pace", true},  {"polls", true}, {"stuck", true}, {"trip", true},   {"unstable", true},
    };
    // The largest member's last cell bounds stuck= as it is read; the
    // member named (chip= may come later) bounds it once all are read.
    std::uint32_t lastcell = 0;
    for (const ::chip::geometry& g : ::chip::family) lastcell = std::max(lastcell, g.cellmask());
    std::string stuckgiven, unstablegiven;
    bool wire = false;
    bool timed = true;  // no busy= yet
    roads::optionreader r(v, accepted, known);
    while (r.next()) {
        switch (r.which()) {
        case busy:
            if (o.conf.cyclens) r.refuse("busy= and cycle= together: a cycle is either ticks or time");
            o.conf.busyerase = o.conf.busywrite = static_cast<std::int32_t>(r.number("ticks", minbusy, maxbusy));
            timed = false;
            break;
        case cycle:
            if (!timed) r.refuse("busy= and cycle= together: a cycle is either ticks or time");
            o.conf.cyclens = 1000 * static_cast<std::int64_t>(r.number("microseconds", mincycle, maxcycle));
            break;
        case trip: o.trip = static_cast<std::int32_t>(r.number("microseconds", 1, maxtrip)); break;
        case chip:
            if (const ::chip::geometry* g = ::chip::find(r.arg())) {
                o.conf.member = *g;
                o.chipgiven = true;
            } else r.refuse("chip must be one of " + ::chip::names());
            break;
        case pace: o.pace = static_cast<std::int32_t>(r.number("nanoseconds", 1, maxpace)); break;
        case polls: o.polls = static_cast<int>(r.number("polls", 1, bus::maxpolls)); break;
        case stuck:
            o.conf.stuck = static_cast<std::int32_t>(r.number("cell", 0, lastcell));
            stuckgiven = "stuck=" + std::string(r.arg());
            break;
        case unstable:
            o.conf.unstable = static_cast<std::int32_t>(r.number("cell", 0, lastcell));
            unstablegiven = "unstable=" + std::string(r.arg());
            break;
        case log:
            if (r.arg().empty()) r.refuse("no transcript file after log=");
            o.log = r.arg();
            o.conf.logging = true;
            break;
        case dolow:
        case open:
            if (wire) r.refuse("more than one of dolow and open");
            o.conf.wire = r.which() == dolow ? sim::wiring::dolow : sim::wiring::open;
            wire = true;
            break;
        }
    }
    // A cycle on the wall clock, as a real chip's runs whatever the host
    // does meanwhile.
    if (o.conf.cyclens)
        o.conf.clock = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    if (named && !o.chipgiven) {
        o.conf.member = *named;
        o.keepkind = true;
    }
    for (auto [cell, given] : {std::pair{o.conf.stuck, &stuckgiven}, std::pair{o.conf.unstable, &unstablegiven}}) {
        if (cell >= 0 && static_cast<std::uint32_t>(cell) > o.conf.member.cellmask())
            roads::refuse(v, accepted,
                          *given + " is past the last cell of a " + std::string(o.conf.member.name) + " (" +
                              std::to_string(o.conf.member.cellmask()) + ")");
    }
    return o;
}

std::unique_ptr<bus::seam> open(const options& o, const waitnote& waiting) {
    // A descriptor that was closed at the start may be one of the
    // program's own files by now.
    if (files::closedfd(o.path)) fail(o.path, ENOENT);
    if (!o.log.empty() && files::closedfd(o.log)) logfail("create", o.log, ENOENT);
    if (o.keepkind) {
        struct stat st {};
        if (::stat(o.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size != o.conf.member.bytes()) {
            for (const ::chip::geometry& g : ::chip::family) {
                if (g.org == 16 && g.bytes() == st.st_size) {
                    options kept = o;
                    kept.conf.member = g;
                    return std::make_unique<fileseam>(kept, waiting);
                }
            }
        }
    }
    return std::make_unique<fileseam>(o, waiting);
}

}  // namespace roads::simulated

namespace roads {
namespace {

// A second command on the same chip's file waits for the first, and says
// so once before it waits.
opening readsim(const value& v, const chip::geometry* named) {
    const simulated::options o = simulated::parse(v, named);
    opening how{{{"the simulated chip's file", o.path}}, {}};
    if (!o.log.empty()) how.files.push_back({"the simulated chip's transcript", o.log});
    how.open = [o](machine&, const note& tell) {
        return simulated::open(o, [&tell](const std::string& name) {
            tell(name + ": the simulated chip is in use by another command; waiting for it");
        });
    };
    return how;
}

}  // namespace

// "sim" alone has no PATH.
extern const road simroad;
const road simroad{.word = "sim", .wordalone = false, .hint = "sim:PATH", .parse = readsim};

}  // namespace roads
