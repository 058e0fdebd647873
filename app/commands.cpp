// The commands: what each one does with the chip, the lines it reports, and
// its exit status. Every message of a command is here.

#include "app/commands.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/editor.h"
#include "app/edits.h"
#include "app/number.h"
#include "app/probe.h"
#include "app/progress.h"
#include "app/signals.h"
#include "chip/chip.h"
#include "files/fd.h"
#include "image/backup.h"
#include "image/dump.h"
#include "image/format.h"
#include "image/hint.h"
#include "image/sha256.h"
#include "whole/load.h"
#include "whole/program.h"

namespace app {
namespace {

// What a command tells the whole-chip operations: its --reads, its byte
// order and the flag the signals set.
whole::options wholeoptions(const context& c) { return {.reads = c.reads, .order = c.order, .stop = &stopsignal}; }

// Words in 16-bit organisation, bytes in 8-bit.
const char* cellname(const chip::geometry& g) { return g.org == 16 ? "word" : "byte"; }

// What the status reads say when no chip answered, and what to check. A
// chip that takes more address bits than the one named looks the same to an
// ERASE as no chip at all: CS cuts the instruction short, and DO stays high.
// The seam may know more to check (a bridge's supply).
std::string checkchip(const bus::seam& seam) {
    const std::string more = seam.nochip();
    return " (check the cable, the chip's supply, " + seam.dopin() + ", ORG and the chip's size" +
           (more.empty() ? "" : "; " + more) + ")";
}

// What a read without its dummy 0 shows; on names the road (" on lp0"), or
// is empty where the line has named it already.
std::string nodummy(const std::string& on) {
    return "no chip answered" + on + ": DO was high where a chip sends the dummy 0 of a read";
}
std::string nodummy(const bus::seam& seam) { return nodummy(" on " + seam.name()); }

std::string noerase(const bus::seam& seam, const chip::geometry& g, std::int16_t pos) {
    return "no erase cycle started on " + seam.name() + ": DO stayed high through the first poll after erasing " +
           cellname(g) + " " + std::to_string(pos) + checkchip(seam);
}

// An erase that started proves the cable and the chip's supply: a WRITE that
// then starts no cycle was cut short by CS, as one framed for a chip that
// takes fewer address or data bits than the chip on the cable is.
std::string nowrite(const bus::seam& seam, const chip::geometry& g, std::int16_t pos) {
    return "no write cycle started on " + seam.name() + ": DO stayed high through the first poll after writing " +
           cellname(g) + " " + std::to_string(pos) +
           ", although the erase before it started (check ORG and the chip's size; eepio --probe tells which chip"
           " answers)";
}

// After the polls of an erase ran out the WRITE and the EWDS went to a chip
// that still showed busy, which ignores what it is sent.
const char* const stillbusy = "still showing busy (DO low)";
std::string checkbusy(const bus::seam& seam) { return " (check " + seam.dopin() + " and the chip's supply, then "; }

// The whole load in one line, whatever stopped it: the cells written, of
// how many, from which file.
std::string loadstop(const chip::geometry& g, int done, const char* filename) {
    return "the load stopped with " + std::to_string(done) + " of " + std::to_string(g.cells) + " " + cellname(g) +
           "s written from " + filename;
}

// DO that never read 1 is a doubt, not a proof: a board may pull the line
// low where the chip releases it, and a chip may hold only zeros.
void warnlow(const bus::seam& seam, bool high) {
    if (!high)
        std::fprintf(stderr,
                     "warning: DO on %s never read 1: the line may be stuck low, or the chip may hold only zeros"
                     " (check %s and the cable)\n",
                     seam.name().c_str(), seam.dopin().c_str());
}

// The read report: a word, or a byte in 8-bit organisation.
void report(const char* what, const chip::geometry& g, std::int16_t pos, std::uint8_t hb, std::uint8_t lb) {
    if (g.org == 16) std::fprintf(stderr, "%s %4d: %2x %2x\n", what, pos, hb, lb);
    else std::fprintf(stderr, "%s %4d: %2x\n", what, pos, lb);
}

// The line a command ends with when a signal stopped it.
std::string stopby(const chip::interrupted& e) { return "stopped by " + signame(e.sig); }

// The erase of a cell that ran out of polls, in the middle of the write
// cycle that caused it: the cycle went on, and the command says afterwards
// what that means.
void erasetimeout(const chip::writefound& h) {
    if (h.erasetimedout()) std::fputs("erase ready timed out\n", stderr);
}

// A list of cells is cut after this many lines, and a line says how many
// more there are.
constexpr int listed = 16;

// "12 34" of a word, "12" of a byte.
std::string hexcell(const chip::geometry& g, std::uint16_t v) {
    char b[8];
    if (g.org == 16) std::snprintf(b, sizeof b, "%02x %02x", v >> 8, v & 0xFF);
    else std::snprintf(b, sizeof b, "%02x", v & 0xFF);
    return b;
}

int readcell(context& c) {
    const std::int16_t pos = topos(c.argv[2]);
    std::uint8_t hb = 0, lb = 0;
    app::checkstop(0);
    const chip::readfound h = chip::getword(c.seam, pos, hb, lb, c.g);
    app::checkstop(1);
    // A value that another chip, or none, gave is no cell's: it is not
    // reported.
    if (h.anotherchip(c.g)) {
        std::fprintf(stderr, "%s; %s %d was not read\n", mismatch(h.addressbits, c.chipoption).c_str(), cellname(c.g),
                     pos);
        return 2;
    }
    if (!h.answered()) {
        std::fprintf(stderr, "%s%s\n", nodummy(c.seam).c_str(), checkchip(c.seam).c_str());
        return 2;
    }
    if (!c.release()) return 2;
    report("read: ", c.g, pos, hb, lb);
    warnlow(c.seam, h.high);
    return 0;
}

// Before the first EWEN of w and l: a READ of cell 0 framed for the chip
// named, where the dummy 0 falls tells how many address bits the chip on
// the cable takes. One that takes another number would take the address of
// a write partly as data; a READ without the dummy 0, or with DO never at
// 1, confirms no width either, and nothing is sent after it. Returns false,
// having said so, in each case. (A board that pulls DO low where the chip
// releases it shows no width at all, but its data: it goes on, as r does.)
bool samewidth(context& c, const std::string& notdone) {
    std::uint8_t hb = 0, lb = 0;
    const chip::readfound h = chip::getword(c.seam, 0, hb, lb, c.g);
    if (h.anotherchip(c.g)) {
        std::fprintf(stderr, "%s; %s\n", mismatch(h.addressbits, c.chipoption).c_str(), notdone.c_str());
        return false;
    }
    if (h.high && h.answered()) return true;
    const std::string why =
        !h.high ? "DO never read 1: the line may be held low (check " + c.seam.dopin() + " and the cable)"
                : nodummy(std::string()) + checkchip(c.seam);
    std::fprintf(stderr, "the width of the chip on %s cannot be told: %s; %s\n", c.seam.name().c_str(), why.c_str(),
                 notdone.c_str());
    return false;
}

std::string readstopped(char**, const chip::geometry&, const chip::interrupted& e) { return stopby(e); }

int writeword(context& c) {
    const chip::geometry& g = c.g;
    const std::uint8_t hb = g.org == 16 ? tobyte(c.argv[3]) : 0;
    const std::uint8_t lb = tobyte(c.argv[g.org == 16 ? 4 : 3]);
    const std::int16_t pos = topos(c.argv[2]);
    app::checkstop(0);
    if (!samewidth(c, "nothing was written")) return 2;
    app::checkstop(0);
    const chip::writefound h = chip::setword(c.seam, pos, hb, lb, g);
    erasetimeout(h);
    app::checkstop(1);
    if (h.erase.started && !h.erasetimedout() && !h.nowrite() && !c.release()) return 2;
    report("write:", g, pos, hb, lb);
    if (!h.erase.started) {
        std::fprintf(stderr, "%s; %s %d was not written\n", noerase(c.seam, g, pos).c_str(), cellname(g), pos);
        return 2;
    }
    if (h.erasetimedout()) {
        std::fprintf(stderr,
                     "the erase of %s %d ran out of polls with the chip on %s %s: the write sent after it was"
                     " most likely ignored, and the chip may be left write-enabled%sread the %s back with r);"
                     " %s %d may be left erased (%s)\n",
                     cellname(g), pos, c.seam.name().c_str(), stillbusy, checkbusy(c.seam).c_str(), cellname(g),
                     cellname(g), pos, hexcell(g, g.erased()).c_str());
        return 2;
    }
    if (h.nowrite()) {
        std::fprintf(stderr, "%s; %s %d was not written and is left erased\n", nowrite(c.seam, g, pos).c_str(),
                     cellname(g), pos);
        return 2;
    }
    return 0;
}

std::string writestopped(char** argv, const chip::geometry& g, const chip::interrupted& e) {
    const std::string cell = cellname(g);
    return stopby(e) + (e.done ? ": the write cycle of " + cell + " " : ": " + cell + " ") +
           std::to_string(topos(argv[2])) + (e.done ? " ran to its end" : " was not written");
}

// The line of a whole-chip read that heard another chip than the one named,
// no chip, or DO never at 1, in this order (saved::answered), ending with
// what was not done for it. zeros says what an image of all zeros would
// have meant.
void unanswered(const context& c, const whole::saved& h, const char* zeros, const std::string& notdone) {
    if (h.otherbits) {
        std::fprintf(stderr, "%s; %s\n", mismatch(h.otherbits, c.chipoption).c_str(), notdone.c_str());
    } else if (h.unanswered) {
        std::fprintf(stderr, "%s in %d of %d reads%s; %s\n", nodummy(c.seam).c_str(), h.unanswered, c.g.cells,
                     checkchip(c.seam).c_str(), notdone.c_str());
    } else {
        std::fprintf(stderr,
                     "DO on %s never read 1 in %d reads: the line is stuck low, or the chip holds only zeros%s"
                     " (check %s and the cable); %s\n",
                     c.seam.name().c_str(), c.g.cells, zeros, c.seam.dopin().c_str(), notdone.c_str());
    }
}

// The cells that the reads of --reads gave otherwise, what each read gave,
// and what was not done for it.
void disagree(const context& c, const std::vector<whole::unsteady>& differ, const std::string& notdone) {
    const chip::geometry& g = c.g;
    for (std::size_t k = 0; k < differ.size() && k < listed; ++k) {
        std::string values;
        for (std::uint16_t v : differ[k].values) values.append(values.empty() ? "" : ", ").append(hexcell(g, v));
        std::fprintf(stderr, "%s %d read %s\n", cellname(g), differ[k].cell, values.c_str());
    }
    if (differ.size() > listed) std::fprintf(stderr, "and %zu more %ss\n", differ.size() - listed, cellname(g));
    std::fprintf(stderr,
                 "the %d reads of the chip on %s disagree in %zu %s%s; %s (a chip read in circuit, long wires or a"
                 " board that is powered change reads: check them and read again)\n",
                 c.reads, c.seam.name().c_str(), differ.size(), cellname(g), differ.size() == 1 ? "" : "s",
                 notdone.c_str());
}

int save(context& c) {
    const chip::geometry& g = c.g;
    const char* filename = c.argv[2];
    whole::saved h;
    std::vector<whole::unsteady> differ;
    {
        progress bar(cellname(g));
        bar.begin("saving", g.cells * c.reads);
        h = whole::saveto(c.seam, *c.file, &differ, g, wholeoptions(c), [&](int done) { bar.show(done); });
    }
    const std::string notdone = std::string("nothing was saved to ") + filename;
    if (!h.answered()) {
        unanswered(c, h, ", which would give an image of all zero bytes", notdone);
        return 2;
    }
    if (!differ.empty()) {
        disagree(c, differ, notdone);
        return 2;
    }
    // A name that says records, which l, --verify and --program would take
    // it for.
    if (const image::format f = image::named(filename); f != image::format::raw && !c.formatted)
        std::fprintf(stderr, "wrote %s as raw bytes, as s does without --format (--format=%s writes %s records)\n",
                     filename, f == image::format::ihex ? "ihex" : "srec", image::formatname(f));
    return 0;
}

// Why standard output cannot take what is written to it (closed at the
// start, or open for reading only, where a write fails with EBADF); empty
// when it can.
std::string stdoutshut() {
    if (!files::openatstart(1)) return "it is closed (redirect it to a file or a pipe)";
    const int mode = ::fcntl(1, F_GETFL);
    if (mode < 0) return "it is closed (redirect it to a file or a pipe)";
    if ((mode & O_ACCMODE) == O_RDONLY)
        return "it is open for reading only (bad file descriptor: redirect it to a file or a pipe with >)";
    return "";
}

// Before the first tick of a command whose result goes to standard output:
// true, having said so, when nobody can take what (the dump) there, and the
// chip is not read for it.
bool nooutput(const char* what) {
    const std::string why = stdoutshut();
    if (why.empty()) return false;
    std::fprintf(stderr, "cannot write %s to standard output: %s\n", what, why.c_str());
    return true;
}

// Writes text, what (the dump) of the chip g, to standard output: status 0,
// or 2 after the line that says why it was not written in full.
int output(const std::string& text, const char* what, const chip::geometry& g) {
    if (int e = files::writeall(1, text.data(), text.size(), files::realdisk(), &stopsignal)) {
        if (e == EINTR && stopsignal) throw chip::interrupted{stopsignal, g.cells};
        std::fprintf(stderr, "cannot write %s to standard output: %s\n", what, bus::reason(e).c_str());
        return 2;
    }
    return 0;
}

int dump(context& c) {
    const chip::geometry& g = c.g;
    if (nooutput("the dump")) return 2;
    std::vector<std::uint16_t> cells;
    std::vector<whole::unsteady> differ;
    whole::saved h;
    {
        progress bar(cellname(g));
        bar.begin("dumping", g.cells * c.reads);
        h = whole::readchips(c.seam, cells, differ, g, {.reads = c.reads}, [&](int done) { bar.show(done); });
    }
    if (!h.answered()) {
        unanswered(c, h, ", which would give a dump of all zero bytes", "nothing was dumped");
        return 2;
    }
    if (!differ.empty()) {
        disagree(c, differ, "nothing was dumped");
        return 2;
    }
    if (!c.release()) return 2;
    return output(image::hexdump(image::encode(g, cells, c.order)), "the dump", g);
}

std::string dumpstopped(char**, const chip::geometry&, const chip::interrupted& e) {
    return stopby(e) + ": the dump was not written in full";
}

std::string savestopped(char** argv, const chip::geometry&, const chip::interrupted& e) {
    return stopby(e) + ": the chip image was not saved to " + argv[2];
}

// The line of a raw image that is not the chip's size: what counts as ff,
// or what is left out.
void sizenote(const context& c) {
    const chip::geometry& g = c.g;
    const std::vector<std::uint8_t>& b = c.file->bytes();
    const auto whole = static_cast<std::size_t>(g.bytes());
    if (b.size() < whole) {
        std::fprintf(stderr, "%s holds %zu bytes, fewer than the %zu of a %s image: the rest counts as ff\n", c.argv[2],
                     b.size(), whole, std::string(g.name).c_str());
    } else if (c.file->length() > g.bytes()) {
        std::fprintf(stderr,
                     "%s holds %lld bytes, more than the %zu of a %s image: the bytes after them are left out\n",
                     c.argv[2], static_cast<long long>(c.file->length()), whole, std::string(g.name).c_str());
    }
}

// The line of an image file read as text records: the format, and the
// bytes they gave.
void toldformat(const context& c) {
    const chip::geometry& g = c.g;
    if (c.file->readformat() == image::format::raw) return;
    if (c.file->recordbytes() == g.bytes())
        std::fprintf(stderr, "read %s as %s: all %d bytes of a %s image\n", c.argv[2],
                     image::formatname(c.file->readformat()), g.bytes(), std::string(g.name).c_str());
    else
        std::fprintf(stderr, "read %s as %s: %d of the %d bytes of a %s image, the rest counts as ff\n", c.argv[2],
                     image::formatname(c.file->readformat()), c.file->recordbytes(), g.bytes(),
                     std::string(g.name).c_str());
}

// The time-outs of a load: the WRITE after an erase that ran out of polls
// went to a chip still showing busy.
void loadtimeouts(const context& c, int timedout) {
    if (!timedout) return;
    std::fprintf(stderr,
                 "the erase of %d of %d %ss from %s ran out of polls with the chip on %s %s: those %ss were"
                 " most likely not written, and the chip may be left write-enabled%sload the image"
                 " again)\n",
                 timedout, c.g.cells, cellname(c.g), c.argv[2], c.seam.name().c_str(), stillbusy, cellname(c.g),
                 checkbusy(c.seam).c_str());
}

// Of the cells whose setword ran, those written are the ones whose erase
// did not time out: the chip was busy for the WRITE of the others, and its
// busy display looks like a write cycle that started.
std::string loadstopped(char** argv, const chip::geometry& g, const chip::interrupted& e);

int load(context& c) {
    const chip::geometry& g = c.g;
    const char* filename = c.argv[2];
    int finished = 0, timedout = 0;  // cells whose write cycle ran; of them, erases that timed out
    whole::loaded l;
    toldformat(c);
    sizenote(c);
    app::checkstop(0);
    if (!samewidth(c, std::string("nothing was loaded from ") + filename)) return 2;
    try {
        progress bar(cellname(g));
        bar.begin("loading", g.cells);
        l = whole::loadfrom(c.seam, *c.file, g, wholeoptions(c), [&](int, const chip::writefound& h) {
            if (h.erasetimedout()) bar.clear();
            erasetimeout(h);
            ++finished;
            if (h.erasetimedout()) ++timedout;
            bar.show(finished);
        });
    } catch (const bus::fault& e) {
        // Nothing more reaches the chip, not even the EWDS of the cell in
        // progress, whose run may have gone out in part or whole: the line
        // says how far the load came.
        loadtimeouts(c, timedout);
        c.failure = std::string(e.what()) + "; " + loadstop(g, finished - timedout, filename) + " (" + cellname(g) +
                    " " + std::to_string(finished) +
                    " may also have been erased or written), and the chip may be left write-enabled: nothing more"
                    " can be sent to it (load the image again once the port works)";
        return 2;
    } catch (const chip::interrupted& e) {
        // The cells written are those whose erase did not time out.
        loadtimeouts(c, timedout);
        std::fprintf(stderr, "%s\n", loadstopped(c.argv, g, {e.sig, e.done - timedout}).c_str());
        return 128 + e.sig;
    }
    const int done = l.written;
    const auto pos = static_cast<std::int16_t>(done);
    if (l.how == whole::loaded::end::noerase) {
        std::fprintf(stderr, "%s; %s\n", noerase(c.seam, g, pos).c_str(),
                     loadstop(g, done - timedout, filename).c_str());
    } else if (l.how == whole::loaded::end::nowrite) {
        std::fprintf(stderr, "%s; %s, %s %d left erased\n", nowrite(c.seam, g, pos).c_str(),
                     loadstop(g, done - timedout, filename).c_str(), cellname(g), done);
    }
    loadtimeouts(c, timedout);
    return l.how != whole::loaded::end::done || timedout ? 2 : 0;
}

std::string loadstopped(char** argv, const chip::geometry& g, const chip::interrupted& e) {
    return stopby(e) + ": " + std::to_string(e.done) + " of " + std::to_string(g.cells) + " " + cellname(g) +
           "s written from " + argv[2];
}

int probecable(context& c) {
    return probe(
        c.seam, c.g, [&c] { return c.release(); }, c.chipoption);
}

// The cells of the image as l loads them, after a line when the file is not
// the chip's size, or is text records.
std::vector<std::uint16_t> imagecells(const context& c) {
    toldformat(c);
    sizenote(c);
    return image::decode(c.g, c.file->bytes(), c.order);
}

// A line when the file differs from the chip in most cells but matches it
// read the other way round. Only a hint: nothing is done on it.
void hint(const context& c, const std::vector<std::uint16_t>& chip) {
    const std::vector<std::uint8_t>& b = c.file->bytes();
    switch (image::guess(c.g, chip, b, c.order)) {
    case image::mistake::none: return;
    case image::mistake::swapped:
        std::fprintf(stderr,
                     "hint: most words of %s match the chip with their two bytes swapped: the file may hold its words"
                     " %s (--order=%s), or be an image of the chip in 8-bit organisation\n",
                     c.argv[2], c.order == image::order::little ? "high byte first" : "low byte first",
                     c.order == image::order::little ? "big" : "little");
        return;
    case image::mistake::otherorg:
        std::fprintf(stderr,
                     "hint: most bytes of %s match the chip with each two bytes swapped: the file may be an image of"
                     " the chip in 16-bit organisation, where the chip is read in 8-bit organisation (ORG low)\n",
                     c.argv[2]);
        return;
    }
}

// Whether the lines on standard error may be coloured: a terminal that
// shows colour, unless NO_COLOR is set to anything.
bool colour() {
    const char* no = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return ::isatty(2) == 1 && !(no && *no) && !(term && std::string_view(term) == "dumb");
}

// The lines of the image in which the chip differs from want, as a dump of
// both with the bytes that differ marked, at most listed of them, then how
// many more.
void showdifferences(const context& c, const std::vector<std::uint16_t>& chip, const std::vector<std::uint16_t>& want) {
    const std::vector<std::string> blocks =
        image::differences(image::encode(c.g, chip, c.order), image::encode(c.g, want, c.order), colour());
    for (std::size_t k = 0; k < blocks.size() && k < listed; ++k) std::fputs(blocks[k].c_str(), stderr);
    if (blocks.size() > listed)
        std::fprintf(stderr, "and %zu more line%s that differ%s\n", blocks.size() - listed,
                     blocks.size() - listed == 1 ? "" : "s", blocks.size() - listed == 1 ? "s" : "");
}

int verify(context& c) {
    const chip::geometry& g = c.g;
    const char* filename = c.argv[2];
    const std::vector<std::uint16_t> want = imagecells(c);
    whole::verified v;
    const std::string notcompared = std::string("the chip was not compared with ") + filename;
    try {
        progress bar(cellname(g));
        bar.begin("verifying", g.cells * c.reads);
        v = whole::verify(c.seam, want, g, wholeoptions(c), [&](int done) { bar.show(done); });
    } catch (const bus::fault& e) {
        c.failure = std::string(e.what()) + "; " + notcompared;
        return 2;
    }
    if (!v.read.answered()) {
        unanswered(c, v.read, "", notcompared);
        return 2;
    }
    if (!v.unsure.empty()) {
        disagree(c, v.unsure, notcompared);
        return 2;
    }
    const std::vector<std::uint16_t>& cells = v.cells;
    const int differ = static_cast<int>(v.differ.size());
    showdifferences(c, cells, want);
    if (differ) {
        std::fprintf(stderr, "%d of %d %ss differ from %s\n", differ, g.cells, cellname(g), filename);
        hint(c, cells);
        return 1;
    }
    if (!c.release()) return 2;
    std::fprintf(stderr, "all %d %ss match %s\n", g.cells, cellname(g), filename);
    return 0;
}

std::string verifystopped(char** argv, const chip::geometry&, const chip::interrupted& e) {
    return stopby(e) + ": the chip was not compared with " + argv[2];
}

// How far a program or an erase came: "3 of 256 words written from
// img.bin, 0 of 256 verified", with the cell whose cycle a port that failed
// may have started unseen. from names the image, or is empty.
std::string tally(const chip::geometry& g, const whole::programmed& p, const std::string& from) {
    const std::string all = std::to_string(g.cells);
    const std::string sending = p.sending < 0 ? ""
                                              : " (" + std::string(cellname(g)) + " " + std::to_string(p.sending) +
                                                    " may also have been written)";
    return std::to_string(p.written) + " of " + all + " " + cellname(g) + "s written" + from + sending + ", " +
           std::to_string(p.verified) + " of " + all + " verified";
}

// The names of the phases on the progress line.
const char* phasename(whole::phase ph) {
    switch (ph) {
    case whole::phase::reading: return "reading";
    case whole::phase::writing: return "writing";
    case whole::phase::verifying: return "verifying";
    case whole::phase::rewriting: return "writing again";
    }
    return "";
}

// The end of a cell whose cycle did not start, or did not end.
void nocycle(const context& c, const whole::programmed& p, const char* again) {
    const chip::geometry& g = c.g;
    const char* what = p.erasing ? "erase" : "write";
    if (p.cycle.timedout) {
        std::fprintf(stderr,
                     "the %s of %s %d ran out of polls with the chip on %s %s: it ignores what it is sent until"
                     " its cycle ends, the disabling of writes included, so the chip may be left write-enabled%s%s)\n",
                     what, cellname(g), p.cell, c.seam.name().c_str(), stillbusy, checkbusy(c.seam).c_str(), again);
        return;
    }
    std::fprintf(stderr,
                 "no %s cycle started on %s: DO stayed high through the first poll after %s %s %d (check the"
                 " chip's supply and %s; a write-protected chip starts none)\n",
                 what, c.seam.name().c_str(), p.erasing ? "erasing" : "writing", cellname(g), p.cell,
                 c.seam.dopin().c_str());
}

// The cells outside the edits of --set or --edit that read back otherwise
// than the first read gave them: the chip reads unsteadily, and they were
// not written.
void strayed(const context& c, const whole::programmed& p, const char* again) {
    const chip::geometry& g = c.g;
    for (std::size_t k = 0; k < p.strayed.size() && k < listed; ++k)
        std::fprintf(stderr, "%s %d read %s, then %s\n", cellname(g), p.strayed[k].cell,
                     hexcell(g, p.strayed[k].values[0]).c_str(), hexcell(g, p.strayed[k].values[1]).c_str());
    if (p.strayed.size() > listed) std::fprintf(stderr, "and %zu more %ss\n", p.strayed.size() - listed, cellname(g));
    const std::size_t n = p.strayed.size();
    const std::string advice = c.reads == 1 ? std::string(again) +
                                                  " with --reads=3, which reads the chip three times and writes only"
                                                  " when they agree"
                                            : std::string(again);
    std::fprintf(stderr,
                 "%zu %s%s outside the edits read otherwise after the writes than before, and %s not written: the"
                 " reads of the chip on %s are unsteady, as a chip read in circuit, over long wires or on a board that"
                 " is powered makes them (check them, then %s)\n",
                 n, cellname(g), n == 1 ? "" : "s", n == 1 ? "was" : "were", c.seam.name().c_str(), advice.c_str());
}

// Programs the chip with want and says how it went; from names the image
// (" from img.bin"), done is the last line's start on success, again what
// to do after a failure. Returns the exit status: 0 only when the whole
// chip reads back as want.
// look, when given, is asked first, with the cells the chip holds; it may
// change want, and false stops it there, its own line saying why.
// writable, when not empty, names the only cells that may be written.
using firstlook = std::function<bool(const std::vector<std::uint16_t>& chip)>;
int programchip(context& c, std::vector<std::uint16_t>& want, const std::string& from, const char* done,
                const char* again, const firstlook& look = {}, const std::vector<bool>& writable = {}) {
    const chip::geometry& g = c.g;
    whole::programmed p;
    try {
        progress bar(cellname(g));
        double firstread = 0;  // how long a whole read takes, as the first one did
        const whole::onstep step = [&](whole::phase ph, int n, int all) {
            if (n == 0 && ph != whole::phase::reading && firstread == 0) firstread = bar.phasetime() / c.reads;
            if (n > 0) return bar.show(n);
            bar.begin(phasename(ph), all, ph == whole::phase::writing ? firstread : 0);
        };
        whole::firstread(c.seam, p, g, wholeoptions(c), step);
        // Once the chip has answered and every read agreed, before the
        // first write: the hint, then the backup of what the chip holds,
        // without which nothing is written.
        if (p.how == whole::programmed::end::done) {
            bar.clear();
            if (look && !look(p.chip)) return 2;  // its own line says why
            if (c.file) hint(c, p.chip);
            if (c.backup) {
                try {
                    const std::string path =
                        image::backup(image::backupfolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")), g,
                                      image::encode(g, p.chip), std::time(nullptr));
                    std::fprintf(stderr, "the chip's image is kept in %s\n", path.c_str());
                } catch (const image::error& e) {
                    std::fprintf(stderr, "%s; nothing was written to the chip (--no-backup goes on without one)\n",
                                 e.what());
                    return 2;
                }
            }
            whole::writediffering(c.seam, want, writable, p, g, wholeoptions(c), step);
        }
    } catch (const chip::interrupted& e) {
        std::fprintf(stderr, "%s with %s\n", stopby(e).c_str(), tally(g, p, from).c_str());
        return 128 + e.sig;
    } catch (const bus::fault& e) {
        c.failure = std::string(e.what()) + "; stopped with " + tally(g, p, from);
        if (p.enabled)
            c.failure += ", and the chip may be left write-enabled: nothing more can be sent to it (" +
                         std::string(again) + " once the port works)";
        return 2;
    }
    switch (p.how) {
    case whole::programmed::end::done:
        if (!c.release()) return 2;
        std::fprintf(stderr, "%s: %d of %d %ss written, all %d verified\n", done, p.written, g.cells, cellname(g),
                     g.cells);
        return 0;
    case whole::programmed::end::unanswered: unanswered(c, p.first, "", "nothing was written"); break;
    case whole::programmed::end::lost: unanswered(c, p.last, "", "the chip was not compared after writing"); break;
    case whole::programmed::end::unsteady: disagree(c, p.unsteady, "nothing was written"); break;
    case whole::programmed::end::strayed: strayed(c, p, again); break;
    case whole::programmed::end::nocycle: nocycle(c, p, again); break;
    case whole::programmed::end::wrong:
        for (std::size_t k = 0; k < p.wrong.size() && k < listed; ++k) {
            const int i = p.wrong[k];
            const auto at = static_cast<std::size_t>(i);
            const std::string got = hexcell(g, p.chip[at]), meant = hexcell(g, want[at]);
            const bool twice = std::ranges::binary_search(p.rewritten, i);
            // Read back otherwise after each write, and otherwise each
            // time: the reads are unsteady, not the cell, which one read
            // of the chip before writing cannot tell.
            if (twice && p.before.size() == p.chip.size() && p.before[at] != p.chip[at] && c.reads == 1)
                std::fprintf(stderr,
                             "%s %d read %s, then %s, after it was written with %s on %s: it reads otherwise each"
                             " time, as a chip read in circuit, over long wires or on a board that is powered does"
                             " (check them, then program again with --reads=3, which reads the chip three times"
                             " and writes only when they agree)\n",
                             cellname(g), i, hexcell(g, p.before[at]).c_str(), got.c_str(), meant.c_str(),
                             c.seam.name().c_str());
            else if (twice)
                std::fprintf(stderr,
                             "%s %d reads %s after it was erased and written again with %s on %s: it does not take"
                             " what is written (the chip may be worn out)\n",
                             cellname(g), i, got.c_str(), meant.c_str(), c.seam.name().c_str());
            else
                std::fprintf(stderr,
                             "%s %d reads %s after other %ss were written, where it read %s before: on %s one"
                             " address reaches more than one cell (check EEPIO_CHIP; eepio --probe tells which chip"
                             " answers)\n",
                             cellname(g), i, got.c_str(), cellname(g), meant.c_str(), c.seam.name().c_str());
        }
        if (p.wrong.size() > listed)
            std::fprintf(stderr, "and %zu more %ss that do not read back as written\n", p.wrong.size() - listed,
                         cellname(g));
        // Where they are in the image, against the file.
        if (c.file) showdifferences(c, p.chip, want);
        if (!p.strayed.empty()) strayed(c, p, again);
        break;
    }
    std::fprintf(stderr, "stopped with %s\n", tally(g, p, from).c_str());
    return 2;
}

int programfile(context& c) {
    std::vector<std::uint16_t> want = imagecells(c);
    return programchip(c, want, std::string(" from ") + c.argv[2],
                       (std::string("programmed from ") + c.argv[2]).c_str(), "program the image again");
}

std::string programstopped(char** argv, const chip::geometry& g, const chip::interrupted& e) {
    return stopby(e) + " with " + tally(g, {}, std::string(" from ") + argv[2]);
}

int restore(context& c) {
    std::vector<std::uint16_t> want = imagecells(c);
    return programchip(c, want, std::string(" from ") + c.argv[2],
                       (std::string("restored from ") + c.argv[2]).c_str(), "restore the backup again");
}

// The folder of the backups, as --program keeps them.
std::string backupsat() { return image::backupfolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")); }

// Each backup on a line of its own, oldest first by when it was written, in
// the order in which --restore finds the newest: when it was taken, the
// chip, its size and the CRC-32 of its bytes, and where it is.
int listbackups() {
    const std::string folder = backupsat();
    if (folder.empty()) {
        std::fputs("cannot list the backups: neither XDG_STATE_HOME nor HOME is set (set one of them)\n", stderr);
        return 2;
    }
    std::vector<image::kept> all;
    try {
        all = image::backups(folder);
    } catch (const image::error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    if (all.empty()) {
        std::fprintf(stderr,
                     "no backups in %s (--program, --erase, --restore, --set and --edit keep one before they write)\n",
                     folder.c_str());
        return 0;
    }
    for (const image::kept& k : all) {
        const chip::geometry& g = *chip::find(k.name.chip);
        const std::string odd = k.size == g.bytes() ? "" : " (not a " + std::string(g.name) + " image's size)";
        std::fprintf(stderr, "%s  %-7s  %4lld bytes  crc32 %08x  %s%s\n", k.name.time().c_str(), k.name.chip.c_str(),
                     static_cast<long long>(k.size), k.crc, k.path.c_str(), odd.c_str());
    }
    return 0;
}

int erase(context& c) {
    std::vector<std::uint16_t> want(static_cast<std::size_t>(c.g.cells), c.g.erased());
    return programchip(c, want, "", "erased", "erase the chip again");
}

std::string erasestopped(char**, const chip::geometry& g, const chip::interrupted& e) {
    return stopby(e) + " with " + tally(g, {}, "");
}

// The change of an edit, a line for each stretch of bytes of was that now
// gives otherwise, at most listed of them, then how many more bytes.
void showchange(const std::vector<std::uint8_t>& was, const std::vector<std::uint8_t>& now) {
    const auto runs = changed(was, now);
    std::size_t left = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        if (k < listed) std::fprintf(stderr, "%s\n", changeline(runs[k].first, runs[k].second, was, now).c_str());
        else left += runs[k].second;
    }
    if (left) std::fprintf(stderr, "and %zu more bytes\n", left);
}

// Reads the whole chip into cells with --reads, as a progress line shows;
// false, after the line that says why and what was not done, when no chip
// of g's size answered or the reads disagree.
bool readwhole(const context& c, std::vector<std::uint16_t>& cells, const char* zeros, const char* notdone) {
    std::vector<whole::unsteady> differ;
    whole::saved h;
    {
        progress bar(cellname(c.g));
        bar.begin("reading", c.g.cells * c.reads);
        h = whole::readchips(c.seam, cells, differ, c.g, wholeoptions(c), [&](int done) { bar.show(done); });
    }
    if (!h.answered()) {
        unanswered(c, h, zeros, notdone);
        return false;
    }
    if (!differ.empty()) {
        disagree(c, differ, notdone);
        return false;
    }
    return true;
}

// --set: the edits go into the image of the chip as the first read of the
// program gives it, and the lines show each edit's bytes as they were and as
// they will be, before the backup and the first write.
int setbytes(context& c) {
    const chip::geometry& g = c.g;
    std::vector<edit> edits;
    if (auto refusal = readedits(c.argv[2], g, edits)) {  // checked before the seam was opened
        std::fprintf(stderr, "%s\n", refusal->c_str());
        return 2;
    }
    std::vector<std::uint16_t> want;
    auto apply = [&](const std::vector<std::uint16_t>& chip) {
        const std::vector<std::uint8_t> was = image::encode(g, chip, c.order);
        std::vector<std::uint8_t> now = was;
        for (const edit& e : edits) std::ranges::copy(e.bytes, now.begin() + static_cast<std::ptrdiff_t>(e.offset));
        for (const edit& e : edits)
            std::fprintf(stderr, "%s\n", changeline(e.offset, e.bytes.size(), was, now).c_str());
        want = image::decode(g, now, c.order);
        return true;
    };
    // Until the chip has been read, want is what it is compared with: nothing.
    want.assign(static_cast<std::size_t>(g.cells), 0);
    // The cells the edits reach are the only ones written: the others hold
    // what a read gave them.
    std::vector<bool> writable(static_cast<std::size_t>(g.cells));
    for (const edit& e : edits) {
        for (std::size_t i = 0; i < e.bytes.size(); ++i)
            writable[(e.offset + i) / static_cast<std::size_t>(g.org / 8)] = true;
    }
    return programchip(c, want, "", "set", "set the bytes again", apply, writable);
}

std::string setstopped(char**, const chip::geometry& g, const chip::interrupted& e) {
    return stopby(e) + " with " + tally(g, {}, "");
}

// --edit: the chip's dump in an editor, and the bytes it changes programmed
// as --set programs them, once they are shown and, on a terminal, agreed to.
int editchip(context& c) {
    const chip::geometry& g = c.g;
    std::vector<std::uint16_t> cells;
    const char* const none = "nothing was written to the chip";
    if (!readwhole(c, cells, ", which would give an edit of all zero bytes", none)) return 2;
    const std::vector<std::uint8_t> was = image::encode(g, cells, c.order);
    std::vector<std::uint8_t> now;
    {
        const scratch text("eepio-" + std::string(g.name), image::hexdump(was, true));
        const std::string command = editor();
        int sig = 0;
        const std::optional<std::string> failed = runeditor(command, text.path(), sig);
        // Ctrl-C and Ctrl-\ on the terminal, a hang-up or a kill reach the
        // editor's whole process group while the program ignores the first
        // two: an editor ended by one of them is the same stop as the
        // program's own, which ends by it too, and the edit's file goes as
        // the stop unwinds.
        if (sig && (sig == stopsignal || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM || sig == SIGHUP)) {
            if (!stopsignal) stopsignal = sig;
            throw chip::interrupted{sig, 0};
        }
        app::checkstop(0);
        if (failed) {
            std::fprintf(stderr, "%s\n", failed->c_str());
            return 2;
        }
        const image::undumped u = image::undump(text.read(), was.size());
        if (u.line) {
            std::fprintf(stderr,
                         "the edit of the chip's dump, line %d, does not parse: %s; %s (run eepio --edit"
                         " again)\n",
                         u.line, u.reason.c_str(), none);
            return 2;
        }
        now = u.bytes;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < was.size(); ++i) n += was[i] != now[i];
    if (n == 0) {
        std::fprintf(stderr, "the edit changes no byte: %s\n", none);
        return 0;
    }
    showchange(was, now);
    if (!c.yes && !ask("program these " + std::to_string(n) + " bytes? [y/N] ")) {
        std::fprintf(stderr, "%s\n", none);
        return 1;
    }
    app::checkstop(0);
    std::vector<std::uint16_t> want = image::decode(g, now, c.order);
    // The chip read again before the first write must be the one edited:
    // another chip on the cable, or one written meanwhile, is not changed.
    auto same = [&](const std::vector<std::uint16_t>& chip) {
        if (chip == cells) return true;
        int other = 0;
        for (std::size_t i = 0; i < chip.size(); ++i) other += chip[i] != cells[i];
        std::fprintf(stderr,
                     "the chip on %s changed while it was edited: %d %s%s read otherwise than before; %s (run eepio"
                     " --edit again)\n",
                     c.seam.name().c_str(), other, cellname(g), other == 1 ? "" : "s", none);
        return false;
    };
    // The cells the edit changes are the only ones written.
    std::vector<bool> writable(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) writable[i] = want[i] != cells[i];
    return programchip(c, want, "", "edited", "edit the chip again", same, writable);
}

std::string editstopped(char**, const chip::geometry&, const chip::interrupted& e) {
    return stopby(e) + ": nothing was written to the chip";
}

// --blank: whether every cell reads erased, as cmp says whether files are
// the same.
int blank(context& c) {
    const chip::geometry& g = c.g;
    std::vector<std::uint16_t> cells;
    if (!readwhole(c, cells, ", which no blank chip does", "the chip was not checked")) return 2;
    if (!c.release()) return 2;
    const std::string ff = hexcell(g, g.erased());
    int used = 0;
    for (int i = 0; i < g.cells; ++i) {
        const std::uint16_t v = cells[static_cast<std::size_t>(i)];
        if (v == g.erased()) continue;
        if (++used <= 8) std::fprintf(stderr, "%s %d reads %s\n", cellname(g), i, hexcell(g, v).c_str());
    }
    if (used > 8) std::fprintf(stderr, "and %d more %ss\n", used - 8, cellname(g));
    if (used) {
        std::fprintf(stderr, "%d of %d %ss of the chip on %s are not blank (%s)\n", used, g.cells, cellname(g),
                     c.seam.name().c_str(), ff.c_str());
        return 1;
    }
    std::fprintf(stderr, "all %d %ss of the chip on %s read %s: it is blank\n", g.cells, cellname(g),
                 c.seam.name().c_str(), ff.c_str());
    return 0;
}

std::string blankstopped(char**, const chip::geometry&, const chip::interrupted& e) {
    return stopby(e) + ": the chip was not checked";
}

// --sum: the CRC-32 of the chip's image, as --backups lists a backup's, and
// its SHA-256 as sha256sum prints it for the image on its standard input
// (eepio s /dev/stdout | sha256sum), on standard output: a result to
// compare, as the dump is.
int sum(context& c) {
    const chip::geometry& g = c.g;
    if (nooutput("the fingerprint")) return 2;
    std::vector<std::uint16_t> cells;
    if (!readwhole(c, cells, ", which would give the fingerprint of an image of all zero bytes",
                   "no fingerprint was made"))
        return 2;
    if (!c.release()) return 2;
    const std::vector<std::uint8_t> b = image::encode(g, cells, c.order);
    char crc[32];
    std::snprintf(crc, sizeof crc, "crc32 %08x\n", image::crc32(b));
    return output(crc + image::hex(image::sha256(b)) + "  -\n", "the fingerprint", g);
}

std::string sumstopped(char**, const chip::geometry&, const chip::interrupted& e) {
    return stopby(e) + ": no fingerprint was made";
}
}  // namespace

bool context::release() {
    if (released) return failure.empty();
    released = true;
    try {
        seam.finish();
    } catch (const bus::fault& e) {
        if (failure.empty()) failure = e.what();
        return false;
    }
    return failure.empty();
}

namespace {

// The arguments of the commands: a word's, with 16-bit and 8-bit cells,
// the image file's, --restore's backup, which may be left out, and
// --set's edits.
constexpr param pos{"pos", argkind::number}, hb{"hb", argkind::number}, lb{"lb", argkind::number};
constexpr param filename{"filename", argkind::file};
constexpr param atpos[] = {pos}, word16[] = {pos, hb, lb}, word8[] = {pos, lb}, file[] = {filename};
constexpr param backupfile[] = {{"[filename]", argkind::file}}, editlist[] = {{"edits", argkind::edits}};

// Tested in this order. The probe, the verify, the program and the erase
// are no letters: only their words select them.
constexpr command commands[] = {
    {.letter = 'r',
     .runs = readcell,
     .stopped = readstopped,
     .params = atpos,
     .params8 = atpos,
     .help = "read word pos and print it",
     .whole = "read"},
    {.letter = 'w',
     .runs = writeword,
     .stopped = writestopped,
     .params = word16,
     .params8 = word8,
     .help = "erase and write word pos: high byte hb, low byte lb",
     .whole = "write"},
    {.letter = 's',
     .image = imagefile::save,
     .heading = "saving to %s\n",
     .runs = save,
     .stopped = savestopped,
     .params = file,
     .params8 = file,
     .help = "save the whole chip to filename",
     .takes = orderopt | formatopt | readsopt,
     .whole = "save"},
    {.letter = 'l',
     .image = imagefile::load,
     .heading = "loading from %s\n",
     .runs = load,
     .stopped = loadstopped,
     .params = file,
     .params8 = file,
     .help = "load filename into the whole chip",
     .takes = orderopt | formatopt,
     .whole = "load"},
    {.word = "--probe", .runs = probecable, .stopped = readstopped, .help = "tell which chip answers, writing nothing"},
    {.word = "--verify",
     .image = imagefile::load,
     .heading = "verifying against %s\n",
     .runs = verify,
     .stopped = verifystopped,
     .params = file,
     .params8 = file,
     .help = "compare the whole chip with filename",
     .takes = orderopt | formatopt | readsopt | exactopt},
    {.word = "--program",
     .image = imagefile::load,
     .heading = "programming from %s\n",
     .runs = programfile,
     .stopped = programstopped,
     .params = file,
     .params8 = file,
     .help = "write the cells that differ, then check them all",
     .takes = orderopt | formatopt | readsopt | backupopt | exactopt},
    {.word = "--erase",
     .heading = "erasing the chip\n",
     .runs = erase,
     .stopped = erasestopped,
     .help = "set every cell to ff, then check them all",
     .takes = readsopt | backupopt},
    {.word = "--restore",
     .image = imagefile::load,
     .heading = "restoring from %s\n",
     .runs = restore,
     .stopped = programstopped,
     .params = backupfile,
     .params8 = backupfile,
     .help = "program a backup (else the newest of that chip kind)",
     .takes = readsopt | backupopt | exactopt,
     .least = 0},
    {.word = "--backups",
     .stopped = readstopped,
     .help = "list the backups: time, chip, size, CRC-32 and file",
     .alone = listbackups},
    {.word = "--dump",
     .runs = dump,
     .stopped = dumpstopped,
     .help = "print the chip as hexdump -C does, on standard output",
     .takes = orderopt | readsopt},
    {.word = "--set",
     .runs = setbytes,
     .stopped = setstopped,
     .params = editlist,
     .params8 = editlist,
     .help = "put bytes at offsets of --dump (0x10=de:ad,...)",
     .takes = orderopt | readsopt | backupopt},
    {.word = "--edit",
     .runs = editchip,
     .stopped = editstopped,
     .help = "edit the chip's dump ($VISUAL, $EDITOR), write it",
     .takes = orderopt | readsopt | backupopt | asksopt},
    {.word = "--blank",
     .runs = blank,
     .stopped = blankstopped,
     .help = "tell whether every cell reads ff (status 0, else 1)",
     .takes = readsopt},
    {.word = "--sum",
     .runs = sum,
     .stopped = sumstopped,
     .help = "print the chip's CRC-32 and SHA-256 (standard output)",
     .takes = orderopt | readsopt},
};

}  // namespace

std::string argnames(std::span<const param> params) {
    std::string names;
    for (const param& p : params) names.append(names.empty() ? "" : " ").append(p.name);
    return names;
}

restorefile newestbackup(const chip::geometry& g) {
    const std::string folder = backupsat();
    if (folder.empty())
        return {"", "--restore: no backup can be found: neither XDG_STATE_HOME nor HOME is set (name the file)"};
    std::vector<image::kept> all;
    try {
        all = image::backups(folder);
    } catch (const image::error& e) {
        return {"", std::string("--restore: ") + e.what()};
    }
    for (auto k = all.rbegin(); k != all.rend(); ++k) {
        if (k->name.chip == g.name) return {k->path, ""};
    }
    return {"", "--restore: no backup of a " + std::string(g.name) + " in " + folder +
                    " (eepio --backups lists them; -c names another chip)"};
}

std::string notbackupof(const char* filename, const chip::geometry& g) {
    const std::optional<image::backupname> n = image::parsebackup(filename);
    if (!n)
        return std::string("--restore: ") + filename +
               " is not named as a backup is (YYYY-MM-DD-HHMMSS-CHIP.bin, as eepio --backups lists them; --program"
               " takes any image)";
    if (n->chip != g.name)
        return std::string("--restore: ") + filename + " is a backup of a " + n->chip + ", not of the " +
               std::string(g.name) + " named (name it with -c " + n->chip + ")";
    // Asked before the file is opened: a FIFO would be waited on for ever,
    // a device read for an image it does not hold.
    struct stat st {};
    if (::stat(filename, &st) == 0 && !S_ISREG(st.st_mode))
        return std::string("--restore: ") + filename +
               " is not a regular file, as every backup is (eepio --backups lists them)";
    return {};
}

std::span<const command> commandtable() { return commands; }

std::string spelling(const command& c) {
    return c.word.empty() ? std::string().append(1, c.letter) : std::string(c.word);
}

const command* commandfor(const char* first) {
    for (const command& c : commands) {
        if (!c.word.empty() && first == c.word) return &c;
    }
    const std::string_view typed = first;
    for (const command& c : commands) {
        if (c.letter && ((typed.size() == 1 && typed[0] == c.letter) || typed == c.whole)) return &c;
    }
    return nullptr;
}

}  // namespace app
