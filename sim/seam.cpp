// The simulated chip behind the seam, its cells kept in a chip image file.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/fd.h"
#include "files/path.h"
#include "files/replace.h"
#include "image/format.h"
#include "port/port.h"
#include "sim/eeprom.h"

namespace sim {

namespace {

using files::fd;
using files::writeall;

constexpr std::string_view accepted =
    "sim[,busy=TICKS][,chip=NAME][,dolow|,open][,log=FILE][,pace=NS][,polls=N][,stuck=CELL][,unstable=CELL]:PATH";
constexpr std::uint32_t maxbusy = 10000000;
constexpr std::uint32_t maxpace = 10000000;
// The shortest programming cycle the chip may take. The program takes a
// first poll with DO high throughout as a cycle that never started, and that
// poll begins 30 ticks after CS falls; a real chip is busy for at least
// about a millisecond, some 500 ticks even on the fastest port, so 100
// ticks is below anything real yet keeps the busy display in sight.
constexpr std::uint32_t minbusy = 100;

[[noreturn]] void fail(const std::string& path, int e) { throw port::fault(path + ": " + port::reason(e)); }

using memory = std::vector<std::uint16_t>;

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
        throw port::fault(path + ": not a " + std::to_string(g.bytes()) + "-byte chip image of a " +
                          std::string(g.name) + " (chip=" + std::string(g.name) + ")");
    mem = image::decode(g, b);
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
// the first wait.
int lockchip(const std::string& path, const std::string& name, const ::chip::geometry& g, const memory& blank,
             blankfile& made, const waitnote& waiting) {
    bool said = false;
    dev_t dev = 0;
    ino_t ino = 0;  // the file this command created, 0 if none
    for (;;) {
        fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (f.n < 0 && errno == ENOENT) {
            files::newfile created;
            auto b = image::encode(g, blank);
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
            if (!said && waiting) waiting(name);
            said = true;
            if (::flock(f.n, LOCK_EX) != 0) fail(path, errno);
        }
        struct stat held {}, now {};
        if (::fstat(f.n, &held) != 0) fail(path, errno);
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            if (ino != 0 && held.st_dev == dev && held.st_ino == ino) {
                made.path = path;
                made.dev = dev;
                made.ino = ino;
            }
            return std::exchange(f.n, -1);
        }
    }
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
        struct stat open {}, at {};
        if (::fstat(n, &open) != 0 || ::stat(end->c_str(), &at) != 0 || open.st_dev != at.st_dev ||
            open.st_ino != at.st_ino)
            throw port::fault(path + ": the file it is open on has no name to store the cells under (deleted, or not"
                                     " a file); name the chip's file itself");
    }
    return *end;
}

class fileseam : public port::seam {
public:
    fileseam(const options& o, const waitnote& waiting)
        : member(o.conf.member), cells(o.conf), path(followed(o.path)), label("sim:" + o.path), logpath(o.log),
          pace(std::chrono::nanoseconds(o.pace)), polls(o.polls) {
        held.n = lockchip(path, label, member, cells.mem, fresh, waiting);
        load(held.n, path, member, cells.mem);
        // The cells are stored only at the end, through a new file beside
        // the old one; prove now, before the first tick, that the folder
        // takes one.
        if (int e = files::newfile().create(path, "sim")) {
            if (e == EBUSY)
                throw port::fault(path + ": it is a mount point, which no rename can replace (unmount it, or use another"
                                         " file)");
            fail(path, e);
        }
        // The transcript is emptied, or created, only by finish(): a command
        // refused after this (a trace that cannot be created) leaves an old
        // one as it was and makes none. Prove now that it can be written.
        if (!logpath.empty()) {
            // A name of one of the caller's descriptors is that descriptor,
            // written at its offset and never emptied.
            int n = files::fdnamed(logpath);
            through = n >= 0;
            log.n = through ? files::caller(n, true) : ::open(logpath.c_str(), O_WRONLY | O_CLOEXEC);
            if (log.n < 0 && errno == ENOENT && !through) {
                if (int e = files::newfile().create(followed(logpath), "sim")) fail(logpath, e);
            } else if (log.n < 0) {
                fail(logpath, errno);
            }
        }
    }

    // The chip sees each tick's write, then gives its status, as on a port.
    void carry(port::tickrun& r) override {
        const std::size_t n = r.size();
        for (std::size_t i = 0; i < n; ++i) {
            // A paced chip is as slow as one on a real port, where each tick
            // waits for the bus: time enough to interrupt a save by hand.
            if (pace.count()) {
                auto now = std::chrono::steady_clock::now();
                while (now < next) now = std::chrono::steady_clock::now();
                next = now + pace;
            }
            cells.out(r.lines()[i]);
            r.status()[i] = cells.in();
        }
    }
    std::string name() const override { return label; }
    std::string dopin() const override { return "the dolow and open options of sim"; }
    int pollsperrun() const override { return polls; }

    // Stores the cells (path holds the old image or the new one, never part
    // of one), then lets the next command have the chip.
    void finish() override {
        fresh.path.clear();  // the command ran: its chip's file stays
        files::newfile next;
        auto b = image::encode(member, cells.mem);
        int e = next.create(path, "sim");
        if (e == 0) e = next.commit(b.data(), b.size());
        if (e != 0) fail(path, e);
        held.close();
        if (logpath.empty()) return;
        if (log.n < 0) log.n = ::open(logpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (log.n < 0) fail(logpath, errno);
        struct stat st {};
        if (!through && ::fstat(log.n, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(log.n, 0) != 0)
            fail(logpath, errno);
        e = writeall(log.n, cells.log().data(), cells.log().size());
        if (log.close() != 0 && e == 0) e = errno;
        if (e != 0) fail(logpath, e);
    }

private:
    ::chip::geometry member;
    eeprom cells;
    std::string path;   // the file itself, its links followed
    std::string label;  // what messages call the chip
    std::string logpath;
    fd held;            // the chip's file, locked for the whole command
    blankfile fresh;    // the chip's file, if this command created it; removed before held is closed
    fd log{-1};         // the transcript, written out by finish(); -1 until then if new
    bool through = false;  // log is the caller's descriptor
    std::chrono::nanoseconds pace;
    int polls;
    std::chrono::steady_clock::time_point next{};
};

}  // namespace

options parse(const port::value& v, const ::chip::geometry* named) {
    if (v.word != "sim" || !v.rest) port::refuse(v, accepted, "not a simulated chip");
    if (v.rest->empty()) port::refuse(v, accepted, "no chip image path after ':'");
    options o;
    o.path = *v.rest;
    enum : std::size_t { busy, chip, dolow, open, log, pace, polls, stuck, unstable };
    constexpr port::option known[] = {
        {"busy", true}, {"chip", true}, {"dolow", false}, {"open", false}, {"log", true},
        {"pace", true}, {"polls", true}, {"stuck", true},  {"unstable", true},
    };
    // The largest member's last cell bounds stuck= as it is read; the
    // member named (chip= may come later) bounds it once all are read.
    std::uint32_t lastcell = 0;
    for (const ::chip::geometry& g : ::chip::family) lastcell = std::max(lastcell, g.cellmask());
    std::string stuckgiven, unstablegiven;
    bool wire = false;
    port::optionreader r(v, accepted, known);
    while (r.next()) {
        switch (r.which()) {
        case busy:
            o.conf.busyerase = o.conf.busywrite = static_cast<std::int32_t>(r.number("ticks", minbusy, maxbusy));
            break;
        case chip:
            if (const ::chip::geometry* g = ::chip::find(r.arg())) {
                o.conf.member = *g;
                o.chipgiven = true;
            }
            else
                r.refuse("chip must be one of " + ::chip::names());
            break;
        case pace: o.pace = static_cast<std::int32_t>(r.number("nanoseconds", 1, maxpace)); break;
        case polls: o.polls = static_cast<int>(r.number("polls", 1, port::maxpolls)); break;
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
            o.conf.wire = r.which() == dolow ? wiring::dolow : wiring::open;
            wire = true;
            break;
        }
    }
    if (named && !o.chipgiven) {
        o.conf.member = *named;
        o.keepkind = true;
    }
    for (auto [cell, given] : {std::pair{o.conf.stuck, &stuckgiven}, std::pair{o.conf.unstable, &unstablegiven}}) {
        if (cell >= 0 && static_cast<std::uint32_t>(cell) > o.conf.member.cellmask())
            port::refuse(v, accepted,
                         *given + " is past the last cell of a " + std::string(o.conf.member.name) + " (" +
                             std::to_string(o.conf.member.cellmask()) + ")");
    }
    return o;
}

std::unique_ptr<port::seam> open(const options& o, const waitnote& waiting) {
    // A descriptor that was closed at the start may be one of the
    // program's own files by now.
    for (const std::string& name : {o.path, o.log}) {
        if (!name.empty() && files::closedfd(name)) fail(name, ENOENT);
    }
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

}  // namespace sim
