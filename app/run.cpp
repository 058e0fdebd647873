// The command front end. Every message goes to standard error; only --help
// and --version write to standard output.

#include "app/run.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/number.h"
#include "app/probe.h"
#include "app/open.h"
#include "chip/chip.h"
#include "chip/stop.h"
#include "image/image.h"
#include "port/disk.h"
#include "port/seam.h"
#include "port/trace.h"

namespace app {
namespace {

constexpr const char* usagetext =
    "\nUsage:\n"
    "eepio r pos     \t read from pos\n"
    "eepio w pos hb lb    write to pos\n"
    "eepio l filename     load all from filename\n"
    "eepio s filename     save all to filename\n";

void usage() { std::fputs(usagetext, stderr); }

// The answer to --help or --version, on standard output. Returns the exit
// status: 2 when it could not be written.
int tell(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "cannot write to standard output: %s\n", port::reason(errno).c_str());
    return 2;
}

// The command table, tested in this order; argc is what a row needs (a
// write takes one byte fewer in 8-bit organisation). The probe is no letter:
// only the word --probe selects it.
struct row {
    char letter;
    int argc;
};
constexpr row rows[] = {{'r', 3}, {'w', 5}, {'s', 3}, {'l', 3}};
constexpr row proberow{'p', 2};

// What the row r needs on a chip in organisation org (16 or 8 bits).
int needs(const row& r, int org) { return r.letter == 'w' && org == 8 ? r.argc - 1 : r.argc; }

extern "C" void onsignal(int sig) {
    if (!chip::stopsignal) chip::stopsignal = sig;
}

// The signals whose default would end the program at any tick, in the
// middle of an instruction with the chip selected or write-enabled, and
// leave a temporary file behind. They only note the signal: the chip
// operation in progress runs to its end and the command stops after it. No
// SA_RESTART, so a blocking file open or read returns and the stop is seen
// at once. A signal that is not at its default when eepio starts (ignored
// under nohup) is left as it is.
struct signalname {
    int sig;
    const char* name;
};
constexpr signalname stopsignals[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},     {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
    {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},   {SIGSTKFLT, "SIGSTKFLT"},
};
// A reader that has gone (SIGPIPE) or a file-size limit (SIGXFSZ) is a
// write error like any other, reported where the write is.
constexpr int writesignals[] = {SIGPIPE, SIGXFSZ};

// Gives sig the handler when sig is at its default. Returns 0, or the errno
// of a sigaction that failed.
int take(int sig, void (*handler)(int)) {
    struct sigaction old {}, sa {};
    if (sigaction(sig, nullptr, &old) != 0) return errno;
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) return 0;
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, nullptr) != 0 ? errno : 0;
}

// The write signals are ignored before the first line is written, so that
// no text (the usage text, --help into a pipe that has closed) ends the
// program. A program starts with each signal at its default or ignored
// (handlers do not outlive exec), so both end up ignored; a handler of the
// caller's own, in a test, is left to it. Returns 0, or the errno of a
// sigaction that failed.
int ignorewrites() {
    for (int sig : writesignals) {
        if (int e = take(sig, SIG_IGN)) return e;
    }
    return 0;
}

// Returns 0, or the errno of a sigaction that failed.
int catchsignals() {
    for (const signalname& s : stopsignals) {
        if (int e = take(s.sig, onsignal)) return e;
    }
    return 0;
}

std::string signame(int sig) {
    for (const signalname& s : stopsignals) {
        if (s.sig == sig) return s.name;
    }
    return "signal " + std::to_string(sig);
}

// Words in 16-bit organisation, bytes in 8-bit.
const char* cellname(const chip::geometry& g) { return g.org == 16 ? "word" : "byte"; }

// The line a stopped command ends with.
std::string stopline(char letter, char** argv, const chip::geometry& g, const chip::interrupted& e) {
    std::string s = "stopped by " + signame(e.sig);
    const std::string cell = cellname(g);
    switch (letter) {
        case 'w':
            return s + (e.done ? ": the write cycle of " + cell + " " : ": " + cell + " ") +
                   std::to_string(topos(argv[2])) + (e.done ? " ran to its end" : " was not written");
        case 's':
            return s + ": the chip image was not saved to " + argv[2];
        case 'l':
            return s + ": " + std::to_string(e.done) + " of " + std::to_string(g.cells) + " " + cell +
                   "s written from " + argv[2];
        default:
            return s;
    }
}

// What the status reads say when no chip answered, and what to check. A
// chip that takes more address bits than the one named looks the same to an
// ERASE as no chip at all: CS cuts the instruction short, and DO stays high.
const char* const checkchip = " (check the cable, the chip's supply, pin 12, ORG and the chip's size)";

std::string nodummy(const port::seam& seam) {
    return "no chip answered on " + seam.name() + ": DO was high where a chip sends the dummy 0 of a read";
}

std::string noerase(const port::seam& seam, const chip::geometry& g, std::int16_t pos) {
    return "no erase cycle started on " + seam.name() + ": DO stayed high through the first poll after erasing " +
           cellname(g) + " " + std::to_string(pos) + checkchip;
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

// The line s and l begin with.
void heading(char letter, const char* filename) {
    std::fprintf(stderr, letter == 's' ? "saving to %s\n" : "loading from %s\n", filename);
}

// Runs one command on the chip g, with the image file of s or l; returns
// its exit status.
int runcommand(char letter, char** argv, port::seam& seam, const chip::geometry& g, image::file* file) {
    switch (letter) {
        case 'r': {
            std::int16_t pos = topos(argv[2]);
            std::uint8_t hb = 0, lb = 0;
            chip::checkstop(0);
            chip::heard h = chip::getword(seam, pos, hb, lb, g);
            chip::checkstop(1);
            report("read: ", g, pos, hb, lb);
            if (h.took && h.took != g.addrbits) {
                std::fprintf(stderr, "%s\n", mismatch(h.took).c_str());
                return 2;
            }
            if (!h.dummy) {
                std::fprintf(stderr, "%s%s\n", nodummy(seam).c_str(), checkchip);
                return 2;
            }
            warnlow(seam, h.high);
            return 0;
        }
        case 'w': {
            std::uint8_t hb = g.org == 16 ? tobyte(argv[3]) : 0;
            std::uint8_t lb = tobyte(argv[g.org == 16 ? 4 : 3]);
            std::int16_t pos = topos(argv[2]);
            chip::checkstop(0);
            chip::heard h = chip::setword(seam, pos, hb, lb, g);
            chip::checkstop(1);
            report("write:", g, pos, hb, lb);
            if (!h.started) {
                std::fprintf(stderr, "%s; %s %d was not written\n", noerase(seam, g, pos).c_str(), cellname(g), pos);
                return 2;
            }
            if (h.timedout) {
                std::fprintf(stderr,
                             "the erase of %s %d ran out of polls with the chip on %s %s: the write sent after it was"
                             " most likely ignored, and the chip may be left write-enabled%sread the %s back with r)\n",
                             cellname(g), pos, seam.name().c_str(), stillbusy, checkbusy, cellname(g));
                return 2;
            }
            if (!h.wrote) {
                std::fprintf(stderr, "%s; %s %d was not written and is left erased\n", nowrite(seam, g, pos).c_str(),
                             cellname(g), pos);
                return 2;
            }
            return 0;
        }
        case 's': {
            heading(letter, argv[2]);
            image::saved h = image::saveto(seam, *file, g);
            if (h.took) {
                std::fprintf(stderr, "%s; nothing was saved to %s\n", mismatch(h.took).c_str(), argv[2]);
                return 2;
            }
            if (h.silent) {
                std::fprintf(stderr, "%s in %d of %d reads%s; nothing was saved to %s\n", nodummy(seam).c_str(),
                             h.silent, g.cells, checkchip, argv[2]);
                return 2;
            }
            if (!h.high) {
                std::fprintf(stderr,
                             "DO on %s never read 1 in %d reads: the line is stuck low, or the chip holds only zeros,"
                             " which would give an image of all zero bytes (check pin 12 and the cable); nothing was"
                             " saved to %s\n",
                             seam.name().c_str(), g.cells, argv[2]);
                return 2;
            }
            return 0;
        }
        case 'l': {
            heading(letter, argv[2]);
            int finished = 0, timedout = 0;  // cells whose write cycle ran; of them, erases that timed out
            chip::heard last;
            int done = 0;
            try {
                done = image::loadfrom(seam, *file, g, [&](int, const chip::heard& h) {
                    ++finished;
                    if (h.timedout) ++timedout;
                    last = h;
                });
            } catch (const port::fault& e) {
                // Nothing more reaches the chip, not even the EWDS of the cell
                // in progress: say how far the load came.
                throw port::fault(std::string(e.what()) + "; " + loadstop(g, finished, argv[2]) +
                                  ", and the chip may be left write-enabled: nothing more can be sent to it (load the"
                                  " image again once the port works)");
            }
            const auto pos = static_cast<std::int16_t>(done);
            if (done < g.cells && !last.started) {
                std::fprintf(stderr, "%s; %s\n", noerase(seam, g, pos).c_str(), loadstop(g, done, argv[2]).c_str());
            } else if (done < g.cells) {
                std::fprintf(stderr, "%s; %s, %s %d left erased\n", nowrite(seam, g, pos).c_str(),
                             loadstop(g, done, argv[2]).c_str(), cellname(g), done);
            }
            if (timedout) {
                std::fprintf(stderr,
                             "the erase of %d of %d %ss from %s ran out of polls with the chip on %s %s: those %ss were"
                             " most likely not written, and the chip may be left write-enabled%sload the image"
                             " again)\n",
                             timedout, g.cells, cellname(g), argv[2], seam.name().c_str(), stillbusy, cellname(g),
                             checkbusy);
            }
            return done < g.cells || timedout ? 2 : 0;
        }
        case 'p':
            return probe(seam, g);
    }
    return 0;
}

}  // namespace

int run(int argc, char** argv, const opener& open) {
    std::clearerr(stderr);
    if (int err = ignorewrites()) {
        std::fprintf(stderr, "cannot catch signals: %s\n", port::reason(err).c_str());
        return 2;
    }
    // Only these two exact words are options; any other first argument
    // starting with '-' selects nothing, as before.
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0)
        return tell(std::string(usagetext) + "The manual tells more: man eepio\n");
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) return tell("eepio " EEPIO_VERSION "\n");
    if (argc < 2) {
        usage();
        return 1;
    }
    const row* cmd = nullptr;
    if (std::string_view(argv[1]) == "--probe") cmd = &proberow;
    for (const row& r : rows) {
        if (!cmd && argv[1][0] == r.letter) cmd = &r;
    }
    if (!cmd) return 0;  // a letter that selects nothing: no port, no message
    // A command line too short whatever the chip shows the usage text before
    // EEPIO_CHIP is looked at. A write one byte short is complete in 8-bit
    // organisation: there the chip decides, and a name that is no chip is
    // the error to tell.
    if (argc < needs(*cmd, 8)) {
        usage();
        return 1;
    }

    // The chip, before the port is touched.
    const chip::geometry* g = &chip::standard;
    if (const char* name = std::getenv("EEPIO_CHIP"); name && *name) {
        g = chip::find(name);
        if (!g) {
            std::fprintf(stderr, "EEPIO_CHIP=%s: not a chip this program knows (use one of %s)\n", name,
                         chip::names().c_str());
            return 2;
        }
    }
    if (argc < needs(*cmd, g->org)) {
        usage();
        return 1;
    }

    if (int err = catchsignals()) {
        std::fprintf(stderr, "cannot catch signals: %s\n", port::reason(err).c_str());
        return 2;
    }
    std::unique_ptr<port::seam> seam;
    std::optional<image::file> file;
    // The image first, before the seam's files and the trace: one that
    // cannot be used stops the command before any of them is created,
    // emptied or rewritten.
    auto prepare = [&] {
        if (cmd->letter == 's') file.emplace(image::file::save, argv[2], *g);
        if (cmd->letter == 'l') file.emplace(image::file::load, argv[2], *g);
    };
    try {
        if (open) {
            prepare();
            seam = open();
        } else {
            // Before any file is created or emptied: four names, four files.
            const choice chosen = choose(std::getenv("EEPIO_PORT"));
            std::vector<named> files = chosen.files;
            const char* trace = std::getenv("EEPIO_TRACE");
            if (trace && *trace) files.push_back({"EEPIO_TRACE", trace});
            if (cmd->letter == 's' || cmd->letter == 'l') files.push_back({"the image file", argv[2]});
            if (auto refusal = clash(files)) {
                std::fprintf(stderr, "%s\n", refusal->c_str());
                return 2;
            }
            prepare();
            seam = chosen.open(port::realos());
            // Nothing has ticked yet: a trace that cannot be written stops
            // the command before the wire is touched.
            if (trace && *trace) seam = port::trace(std::move(seam), trace, &chip::stopsignal);
        }
    } catch (const port::fault& e) {
        // A signal that cut a blocked open short (a FIFO with nobody on the
        // other end) is a stop like any other.
        if (int sig = chip::stopsignal) {
            std::fprintf(stderr, "%s\n", stopline(cmd->letter, argv, *g, {sig, 0}).c_str());
            return 128 + sig;
        }
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    } catch (const image::error& e) {
        heading(cmd->letter, argv[2]);
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    } catch (const chip::interrupted& e) {
        heading(cmd->letter, argv[2]);
        std::fprintf(stderr, "%s\n", stopline(cmd->letter, argv, *g, e).c_str());
        return 128 + e.sig;
    }

    int status = 0;
    bool broken = false;
    try {
        status = runcommand(cmd->letter, argv, *seam, *g, file ? &*file : nullptr);
    } catch (const port::fault& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 2;
        broken = true;
    } catch (const image::error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 2;
    } catch (const chip::interrupted& e) {
        std::fprintf(stderr, "%s\n", stopline(cmd->letter, argv, *g, e).c_str());
        status = 128 + e.sig;
    }
    // Also after a failure or a stop: the seam is released and the simulated
    // chip keeps what was written to it. A seam that has already failed has
    // said so once.
    try {
        seam->finish();
    } catch (const port::fault& e) {
        if (!broken) std::fprintf(stderr, "%s\n", e.what());
        if (status == 0) status = 2;
    }
    // A signal after the last chip operation, while the road was released
    // or the image renamed, found nothing left to stop; the program still
    // ends by it, so that a loop in the calling shell stops too.
    if (int sig = chip::stopsignal; sig && status < 128) {
        std::fprintf(stderr, "stopped by %s after the command had run to its end\n", signame(sig).c_str());
        status = 128 + sig;
    }
    // A report that could not be written (standard error on a full disk or
    // a closed pipe) did not reach the user: the command ran, but says so
    // by its status.
    if (std::ferror(stderr) && status == 0) status = 2;
    return status;
}

void endby(int sig) {
    // No core file: the limit keeps the system from writing one, and a
    // process that may not be dumped is not handed to a core_pattern
    // program either, which the limit does not stop.
    struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
}

}  // namespace app
