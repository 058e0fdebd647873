// The command front end: one command line, the files it names, the seam,
// and the exit status. The commands themselves are the rows of
// app/commands.h; every message goes to standard error, and only --help and
// --version write to standard output.

#include "app/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands.h"
#include "app/open.h"
#include "app/signals.h"
#include "chip/chip.h"
#include "chip/stop.h"
#include "image/format.h"
#include "image/image.h"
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

// The first line of a command, with the name of the image it names, before
// anything else is said of it. A command that names none has no argv[2].
void heading(const command& cmd, char** argv) {
    if (cmd.heading) std::fprintf(stderr, cmd.heading, cmd.image != imagefile::none ? argv[2] : "");
}

}  // namespace

int start(int argc, char** argv, const opener& open) {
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
    const command* cmd = commandfor(argv[1]);
    if (!cmd) return 0;  // a letter that selects nothing: no port, no message
    // A command line too short whatever the chip shows the usage text before
    // EEPIO_CHIP is looked at. A write one byte short is complete in 8-bit
    // organisation: there the chip decides, and a name that is no chip is
    // the error to tell.
    if (argc < 2 + std::min(cmd->args, cmd->args8)) {
        usage();
        return 1;
    }

    // The chip, before the port is touched.
    const chip::geometry* g = &chip::defaultchip;
    if (const char* name = std::getenv("EEPIO_CHIP"); name && *name) {
        g = chip::find(name);
        if (!g) {
            std::fprintf(stderr, "EEPIO_CHIP=%s: not a chip this program knows (use one of %s)\n", name,
                         chip::names().c_str());
            return 2;
        }
    }
    if (argc < 2 + (g->org == 8 ? cmd->args8 : cmd->args)) {
        usage();
        return 1;
    }
    // The byte order of the image's words, for a command that names one
    // (in 8-bit organisation a cell is one byte, and it changes nothing).
    image::order order = image::order::little;
    if (const char* o = std::getenv("EEPIO_ORDER"); o && *o && (cmd->image != imagefile::none || cmd->word == "--dump")) {
        if (std::strcmp(o, "big") == 0) {
            order = image::order::big;
        } else if (std::strcmp(o, "little") != 0) {
            std::fprintf(stderr,
                         "EEPIO_ORDER=%s: not a byte order (use little, low byte first, the default; or big, high"
                         " byte first)\n",
                         o);
            return 2;
        }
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
        if (cmd->image == imagefile::save) file.emplace(image::file::save, argv[2], *g);
        if (cmd->image == imagefile::load) file.emplace(image::file::load, argv[2], *g);
    };
    try {
        if (open) {
            prepare();
            seam = open();
        } else {
            // Before any file is created or emptied: four names, four files.
            const choice chosen = choose(std::getenv("EEPIO_PORT"));
            std::vector<filerole> files = chosen.files;
            const char* trace = std::getenv("EEPIO_TRACE");
            if (trace && *trace) files.push_back({"EEPIO_TRACE", trace});
            if (cmd->image != imagefile::none) files.push_back({"the image file", argv[2]});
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
            std::fprintf(stderr, "%s\n", cmd->stopped(argv, *g, {sig, 0}).c_str());
            return 128 + sig;
        }
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    } catch (const image::error& e) {
        heading(*cmd, argv);
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    } catch (const chip::interrupted& e) {
        heading(*cmd, argv);
        std::fprintf(stderr, "%s\n", cmd->stopped(argv, *g, e).c_str());
        return 128 + e.sig;
    }

    int status = 0;
    bool broken = false;
    try {
        heading(*cmd, argv);
        status = cmd->runs({argv, *g, *seam, file ? &*file : nullptr, order});
    } catch (const port::fault& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 2;
        broken = true;
    } catch (const image::error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 2;
    } catch (const chip::interrupted& e) {
        std::fprintf(stderr, "%s\n", cmd->stopped(argv, *g, e).c_str());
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
    // A signal after the last chip operation, while the seam was released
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

}  // namespace app
