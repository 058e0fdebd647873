// The commands: what each one does with the chip, the lines it reports, and
// its exit status. Every message of a command is here.

#include "app/commands.h"

#include <cstdio>
#include <string>

#include "app/number.h"
#include "app/probe.h"
#include "app/signals.h"
#include "chip/chip.h"

namespace app {
namespace {

// Words in 16-bit organisation, bytes in 8-bit.
const char* cellname(const chip::geometry& g) { return g.org == 16 ? "word" : "byte"; }

// What the status reads say when no chip answered, and what to check. A
// chip that takes more address bits than the one named looks the same to an
// ERASE as no chip at all: CS cuts the instruction short, and DO stays high.
// The seam may know more to check (a bridge's supply).
std::string checkchip(const port::seam& seam) {
    const std::string more = seam.nochip();
    return " (check the cable, the chip's supply, pin 12, ORG and the chip's size" + (more.empty() ? "" : "; " + more) +
           ")";
}

std::string nodummy(const port::seam& seam) {
    return "no chip answered on " + seam.name() + ": DO was high where a chip sends the dummy 0 of a read";
}

std::string noerase(const port::seam& seam, const chip::geometry& g, std::int16_t pos) {
    return "no erase cycle started on " + seam.name() + ": DO stayed high through the first poll after erasing " +
           cellname(g) + " " + std::to_string(pos) + checkchip(seam);
}

// An erase that started proves the cable and the chip's supply: a WRITE that
// then starts no cycle was cut short by CS, as one framed for a chip that
// takes fewer address or data bits than the chip on the cable is.
std::string nowrite(const port::seam& seam, const chip::geometry& g, std::int16_t pos) {
    return "no write cycle started on " + seam.name() + ": DO stayed high through the first poll after writing " +
           cellname(g) + " " + std::to_string(pos) +
           ", although the erase before it started (check ORG and the chip's size; eepio --probe tells which chip"
           " answers)";
}

// After the polls of an erase ran out the WRITE and the EWDS went to a chip
// that still showed busy, which ignores what it is sent.
const char* const stillbusy = "still showing busy (DO low)";
const char* const checkbusy = " (check pin 12 and the chip's supply, then ";

// The whole load in one line, whatever stopped it: the cells written, of
// how many, from which file.
std::string loadstop(const chip::geometry& g, int done, const char* filename) {
    return "the load stopped with " + std::to_string(done) + " of " + std::to_string(g.cells) + " " + cellname(g) +
           "s written from " + filename;
}

// DO that never read 1 is a doubt, not a proof: a board may pull the line
// low where the chip releases it, and a chip may hold only zeros.
void warnlow(const port::seam& seam, bool high) {
    if (!high)
        std::fprintf(stderr,
                     "warning: DO on %s never read 1: the line may be stuck low, or the chip may hold only zeros"
                     " (check pin 12 and the cable)\n",
                     seam.name().c_str());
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
void erasetimeout(const chip::heard& h) {
    if (h.timedout) std::fputs("erase ready timed out\n", stderr);
}

int readcell(const context& c) {
    const std::int16_t pos = topos(c.argv[2]);
    std::uint8_t hb = 0, lb = 0;
    chip::checkstop(0);
    const chip::heard h = chip::getword(c.seam, pos, hb, lb, c.g);
    chip::checkstop(1);
    report("read: ", c.g, pos, hb, lb);
    if (h.took && h.took != c.g.addrbits) {
        std::fprintf(stderr, "%s\n", mismatch(h.took).c_str());
        return 2;
    }
    if (!h.sawdummy) {
        std::fprintf(stderr, "%s%s\n", nodummy(c.seam).c_str(), checkchip(c.seam).c_str());
        return 2;
    }
    warnlow(c.seam, h.high);
    return 0;
}

std::string readstopped(char**, const chip::geometry&, const chip::interrupted& e) { return stopby(e); }

int writecell(const context& c) {
    const chip::geometry& g = c.g;
    const std::uint8_t hb = g.org == 16 ? tobyte(c.argv[3]) : 0;
    const std::uint8_t lb = tobyte(c.argv[g.org == 16 ? 4 : 3]);
    const std::int16_t pos = topos(c.argv[2]);
    chip::checkstop(0);
    const chip::heard h = chip::setword(c.seam, pos, hb, lb, g);
    erasetimeout(h);
    chip::checkstop(1);
    report("write:", g, pos, hb, lb);
    if (!h.started) {
        std::fprintf(stderr, "%s; %s %d was not written\n", noerase(c.seam, g, pos).c_str(), cellname(g), pos);
        return 2;
    }
    if (h.timedout) {
        std::fprintf(stderr,
                     "the erase of %s %d ran out of polls with the chip on %s %s: the write sent after it was"
                     " most likely ignored, and the chip may be left write-enabled%sread the %s back with r)\n",
                     cellname(g), pos, c.seam.name().c_str(), stillbusy, checkbusy, cellname(g));
        return 2;
    }
    if (!h.wrote) {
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

int save(const context& c) {
    const chip::geometry& g = c.g;
    const char* filename = c.argv[2];
    const image::saved h = image::saveto(c.seam, *c.file, g);
    if (h.took) {
        std::fprintf(stderr, "%s; nothing was saved to %s\n", mismatch(h.took).c_str(), filename);
        return 2;
    }
    if (h.silent) {
        std::fprintf(stderr, "%s in %d of %d reads%s; nothing was saved to %s\n", nodummy(c.seam).c_str(),
                     h.silent, g.cells, checkchip(c.seam).c_str(), filename);
        return 2;
    }
    if (!h.high) {
        std::fprintf(stderr,
                     "DO on %s never read 1 in %d reads: the line is stuck low, or the chip holds only zeros,"
                     " which would give an image of all zero bytes (check pin 12 and the cable); nothing was"
                     " saved to %s\n",
                     c.seam.name().c_str(), g.cells, filename);
        return 2;
    }
    return 0;
}

std::string savestopped(char** argv, const chip::geometry&, const chip::interrupted& e) {
    return stopby(e) + ": the chip image was not saved to " + argv[2];
}

int load(const context& c) {
    const chip::geometry& g = c.g;
    const char* filename = c.argv[2];
    int finished = 0, timedout = 0;  // cells whose write cycle ran; of them, erases that timed out
    chip::heard last;
    int done = 0;
    try {
        done = image::loadfrom(c.seam, *c.file, g, [&](int, const chip::heard& h) {
            erasetimeout(h);
            ++finished;
            if (h.timedout) ++timedout;
            last = h;
        });
    } catch (const port::fault& e) {
        // Nothing more reaches the chip, not even the EWDS of the cell in
        // progress: say how far the load came.
        throw port::fault(std::string(e.what()) + "; " + loadstop(g, finished, filename) +
                          ", and the chip may be left write-enabled: nothing more can be sent to it (load the"
                          " image again once the port works)");
    }
    const auto pos = static_cast<std::int16_t>(done);
    if (done < g.cells && !last.started) {
        std::fprintf(stderr, "%s; %s\n", noerase(c.seam, g, pos).c_str(), loadstop(g, done, filename).c_str());
    } else if (done < g.cells) {
        std::fprintf(stderr, "%s; %s, %s %d left erased\n", nowrite(c.seam, g, pos).c_str(),
                     loadstop(g, done, filename).c_str(), cellname(g), done);
    }
    if (timedout) {
        std::fprintf(stderr,
                     "the erase of %d of %d %ss from %s ran out of polls with the chip on %s %s: those %ss were"
                     " most likely not written, and the chip may be left write-enabled%sload the image"
                     " again)\n",
                     timedout, g.cells, cellname(g), filename, c.seam.name().c_str(), stillbusy, cellname(g),
                     checkbusy);
    }
    return done < g.cells || timedout ? 2 : 0;
}

std::string loadstopped(char** argv, const chip::geometry& g, const chip::interrupted& e) {
    return stopby(e) + ": " + std::to_string(e.done) + " of " + std::to_string(g.cells) + " " + cellname(g) +
           "s written from " + argv[2];
}

int probecable(const context& c) { return probe(c.seam, c.g); }

// Tested in this order. The probe is no letter: only its word selects it.
constexpr command commands[] = {
    {"", 'r', 1, 1, imagefile::none, nullptr, readcell, readstopped},
    {"", 'w', 3, 2, imagefile::none, nullptr, writecell, writestopped},
    {"", 's', 1, 1, imagefile::save, "saving to %s\n", save, savestopped},
    {"", 'l', 1, 1, imagefile::load, "loading from %s\n", load, loadstopped},
    {"--probe", 0, 0, 0, imagefile::none, nullptr, probecable, readstopped},
};

}  // namespace

const command* commandfor(const char* first) {
    for (const command& c : commands) {
        if (!c.word.empty() && first == c.word) return &c;
    }
    for (const command& c : commands) {
        if (c.letter && first[0] == c.letter) return &c;
    }
    return nullptr;
}

}  // namespace app
