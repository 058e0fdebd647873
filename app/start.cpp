// The command front end: one command line, the files it names, the seam,
// and the exit status. The commands themselves are the rows of
// app/commands.h; every message goes to standard error, and only --help and
// --version write to standard output.

#include "app/start.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/editor.h"
#include "app/edits.h"
#include "app/near.h"
#include "app/number.h"
#include "app/open.h"
#include "app/options.h"
#include "app/signals.h"
#include "app/stop.h"
#include "bus/seam.h"
#include "chip/chip.h"
#include "chip/stop.h"
#include "eepio/version.h"
#include "files/disk.h"
#include "image/format.h"
#include "roads/roads.h"
#include "roads/trace/trace.h"
#include "whole/read.h"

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
    std::fprintf(stderr, "cannot write to standard output: %s\n", bus::reason(errno).c_str());
    return 2;
}

// The first line of a command, with the name of the image it names, before
// anything else is said of it. A command that names none has no argv[2].
void heading(const command& cmd, char** argv) {
    if (cmd.heading) std::fprintf(stderr, cmd.heading, cmd.image != imagefile::none ? argv[2] : "");
}

// A refusal of the command line, before the port is touched.
int refuse(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return 2;
}

// The first argument that selects no command, with the commands close to it.
std::string unknowncommand(std::string_view typed) {
    std::vector<std::string> names{"--help", "--version"};
    for (const command& c : commandtable()) {
        names.push_back(spelling(c));
        if (!c.whole.empty() && typed.size() > 1) names.emplace_back(c.whole);
    }
    std::vector<std::string> close = nearest(typed, names);
    // A letter in the wrong case, or a word that begins with one (show,
    // list): the letter for a letter, the whole word for a word.
    for (const command& c : commandtable()) {
        const std::string meant = typed.size() == 1 ? spelling(c) : std::string(c.whole);
        if (!c.letter || typed.empty() || std::tolower(static_cast<unsigned char>(typed[0])) != c.letter) continue;
        // R is r, whatever words begin with r.
        if (typed.size() == 1) close.clear();
        if (std::ranges::find(close, meant) == close.end()) close.insert(close.begin(), meant);
    }
    return "unknown command " + (typed.empty() ? std::string("\"\"") : std::string(typed)) +
           (close.empty() ? "" : " (did you mean " + either(close) + "?)") + "; eepio --help lists them";
}

// "eepio w pos hb lb", as a refusal shows what is wanted.
std::string form(const command& c, std::string_view params) {
    return "eepio " + spelling(c) + (params.empty() ? "" : std::string(" ").append(params));
}

// The line that refuses a number that is none of the values name takes on
// the chip g, if it is one: a position is a cell of the chip, a byte is 0 to
// 255, or -128 to -1 for its two's complement (-1 is ff).
std::optional<std::string> outside(std::string_view name, const char* text, const chip::geometry& g) {
    const std::int64_t v = exact(text).value_or(0);
    if (name == "pos") {
        if (v >= 0 && v < g.cells) return std::nullopt;
        return std::string(": pos ") + text + " is not a " + (g.org == 16 ? "word" : "byte") + " of a " +
               std::string(g.name) + " (use 0 to " + std::to_string(g.cells - 1) + ", or name another chip with -c)";
    }
    if (v >= -128 && v <= 255) return std::nullopt;
    return std::string(": ").append(name) + " " + text +
           " is not a byte (use 0 to 255, 0x00 to 0xff, or -128 to -1 for 0x80 to 0xff)";
}

// The arguments of cmd given in args[0..n), against what it takes on the
// chip g; the line that refuses them, if any.
std::optional<std::string> arguments(const command& cmd, const char* typed, char** args, int n,
                                     const chip::geometry& g) {
    const int org = g.org;
    const std::span<const param> params = org == 8 ? cmd.params8 : cmd.params;
    const auto want = static_cast<int>(params.size());
    const int least = cmd.least < 0 ? want : cmd.least;
    const bool eight = org == 8 && !std::ranges::equal(cmd.params, cmd.params8);
    const std::string use = " (use " + form(cmd, argnames(params)) + (eight ? " with 8-bit cells" : "") + ")";
    if (n < least) {
        const std::string missing = argnames(params.subspan(static_cast<std::size_t>(n)));
        return std::string(typed) + ": " + missing + (want - n == 1 ? " is" : " are") + " missing" + use;
    }
    if (n > want)
        return std::string(typed) + ": " + args[want] +
               (n - want == 1 ? " is one argument" : " and what follows are arguments") + " too many" + use;
    for (int i = 0; i < n; ++i) {
        const std::string_view name = params[static_cast<std::size_t>(i)].name;
        if (params[static_cast<std::size_t>(i)].kind == argkind::number && !number(args[i]))
            return std::string(typed) + std::string(": ").append(name) + " " +
                   (*args[i] ? std::string(args[i]) : "\"\"") +
                   " is not a number (use decimal digits, or 0x and hexadecimal digits, after an optional sign)";
        if (name == "pos" || name == "hb" || name == "lb") {
            if (auto refusal = outside(name, args[i], g)) return std::string(typed) + *refusal;
        }
    }
    return std::nullopt;
}

// A chip name that is none, with the names closest to it.
std::string nochip(std::string_view typed) {
    std::vector<std::string> names;
    for (const chip::geometry& g : chip::family) names.emplace_back(g.name);
    chip::eachpart([&names](const std::string& name, const std::string&, int) { names.push_back(name); });
    // A part's ordering code follows its name after a dash or a slash
    // (93LC66B-I/P, M93C66-WMN6): the longest name it begins with so is
    // the one meant, however many letters the code adds.
    auto lower = [](std::string_view s) {
        std::string f(s);
        for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return f;
    };
    const std::string t = lower(typed);
    std::vector<std::string> close;
    std::size_t longest = 0;
    for (const std::string& name : names) {
        const std::string f = lower(name);
        if (f.size() < longest || f.size() >= t.size() || !t.starts_with(f) ||
            std::isalnum(static_cast<unsigned char>(t[f.size()])))
            continue;
        if (f.size() > longest) close.clear(), longest = f.size();
        if (std::ranges::find(close, f, lower) == close.end()) close.push_back(name);
    }
    if (close.empty()) close = closest(typed, names);
    return "not a chip this program knows (" + (close.empty() ? "" : "the nearest: " + either(close) + "; ") +
           "use one of " + chip::names() + ", or the name printed on the part, such as 93LC66B or AT93C66)";
}

// A raw image that is not the chip's size is most likely another chip's,
// or no image at all: --verify, --program and --restore refuse it, naming
// the chips it fits, before the port is touched. --format=raw takes it
// anyway where the command takes --format.
void exactsize(const image::file& f, const char* filename, const chip::geometry& g, bool anyway) {
    if (f.readformat() != image::format::raw) return;
    const std::int64_t size = f.length() >= 0 ? f.length() : static_cast<std::int64_t>(f.bytes().size());
    if (size == g.bytes()) return;
    std::vector<std::string> fits, sizes;
    for (const chip::geometry& other : chip::family) {
        if (other.bytes() == size) fits.emplace_back(other.name);
        const std::string n = std::to_string(other.bytes());
        if (std::ranges::find(sizes, n) == sizes.end()) sizes.push_back(n);
    }
    const std::string which = fits.empty() ? "the size of no chip's image (" + either(sizes) + " bytes)"
                                           : "the size of a " + either(fits) + " image (name it with -c)";
    throw image::error(std::string(filename) + " holds " + std::to_string(size) + " bytes, not the " +
                       std::to_string(g.bytes()) + " of a " + std::string(g.name) + " image: " + which +
                       (anyway ? "; --format=raw takes it anyway, as l does" : ""));
}

}  // namespace

std::string help() {
    std::string h =
        "Usage: eepio [OPTION...] COMMAND [ARGUMENT...]\n"
        "\nCommands (r, w, s and l also as read, write, save and load):\n";
    auto row = [&h](std::string left, std::string_view text) {
        left.resize(std::max<std::size_t>(left.size() + 2, 24), ' ');
        h += "  " + left + std::string(text) + "\n";
    };
    for (const command& c : commandtable()) {
        row(form(c, argnames(c.params)).substr(6), c.help);
        if (!std::ranges::equal(c.params8, c.params))
            row(form(c, argnames(c.params8)).substr(6), "the same with 8-bit cells");
    }
    row("--help, -h", "print this text on standard output");
    row("--version", "print eepio and its version on standard output");
    h += "\nNumbers (pos, hb, lb): decimal, or 0x and hexadecimal digits, signed or not.\n"
         "\nOptions, before the command; each wins over its variable, which is the default:\n";
    for (const option& o : options()) {
        std::string left = "    ";
        if (o.letter) left = std::string("-").append(1, o.letter).append(", ");
        left += std::string("--").append(o.name) + (o.value.empty() ? "" : std::string("=").append(o.value));
        row(left, o.help);
    }
    row("--", "end the options");
    h += "\nPorts (-p PORT or EEPIO_PORT: the road, or cable, to the chip):\n";
    row("/dev/parportN", "a parallel port, through ppdev");
    row("direct", "the port at 0x378 by port instructions (x86, root)");
    row("gpio[,cs=LINE,...][:CHIP]", "four GPIO lines, a Raspberry Pi's by default");
    row("ch341a[:BUS/ADDR]", "a CH341A programmer on USB");
    row("ftdi[,OPTION...][:DEVICE]", "an FTDI board on USB, in bit-bang mode");
    row("arduino[,baud=N][:TTY]", "an Arduino Uno or Nano with eepio's firmware");
    row("sim[,OPTION...]:PATH", "the simulated chip, its cells kept in PATH: no cable");
    h += "\nVariables:\n";
    for (const option& o : options()) {
        if (!o.variable.empty())
            row(std::string(o.variable), std::string("as --").append(o.name).append("; neither: ").append(o.unset));
    }
    h += "\nExit status:\n"
         "  0      the command ran, or --help or --version\n"
         "  1      the usage text (eepio alone), --verify found the chip differs,\n"
         "         --blank found it is not blank, or --edit's question was not answered y\n"
         "  2      a refused command line, or a port, file or chip that failed\n"
         "  128+N  stopped by signal N\n"
         "\nThe manual tells more: man eepio (from a build: man -l build/eepio.1)\n";
    return h;
}

int start(int argc, char** argv, const opener& open) {
    std::clearerr(stderr);
    if (int err = ignorewrites()) {
        std::fprintf(stderr, "cannot catch signals: %s\n", bus::reason(err).c_str());
        return 2;
    }
    if (argc < 2) {
        usage();
        return 1;
    }
    parsed given;
    if (auto refusal = parse(argc, argv, given)) return refuse(*refusal);
    if (given.at >= argc) return refuse("no command after the options; eepio --help lists them");
    // From here on argv[1] is the command, as each command reads it.
    const int at = given.at;
    argv += at - 1;
    argc -= at - 1;
    const std::string_view word = argv[1];
    const bool helps = word == "--help" || word == "-h";
    if (helps || word == "--version") {
        if (argc > 2)
            return refuse(std::string(word) + ": " + argv[2] +
                          std::string(" is one argument too many (use eepio ").append(word) + ")");
        return tell(helps ? help() : "eepio " EEPIO_VERSION "\n");
    }
    const command* cmd = commandfor(argv[1]);
    if (!cmd) return refuse(unknowncommand(word));
    const int n = argc - 2;
    // The chip, before the port is touched, and then the arguments it
    // takes (a write takes one byte fewer with 8-bit cells).
    const chip::geometry* g = &chip::defaultchip;
    const setting named = valueof(given, "chip");
    if (named.value) {
        g = chip::part(*named.value);
        if (!g) return refuse(named.from + ": " + nochip(*named.value));
    }
    if (auto refusal = arguments(*cmd, argv[1], argv + 2, n, *g)) return refuse(*refusal);
    // The edits of --set, against the chip's image, before any tick.
    if (!cmd->params.empty() && cmd->params.front().kind == argkind::edits) {
        std::vector<edit> edits;
        if (auto refusal = readedits(argv[2], *g, edits)) return refuse(*refusal);
    }
    // The options of some commands only: given to another, they would do
    // nothing, and that is refused as any other mistake, naming the
    // commands whose rows take the option, in the table's order.
    auto takers = [](int bit) {
        std::vector<std::string> names;
        for (const command& c : commandtable()) {
            if (c.takes & bit) names.push_back(spelling(c));
        }
        return every(names);
    };
    auto only = [&](const char* option, int bit, const char* which = "") {
        return refuse(std::string(option) + ": " + spelling(*cmd) + " does not take it (only " + takers(bit) + which +
                      " do)");
    };
    // The byte order of the image's words, for a command that names one
    // and for the dump (in 8-bit organisation a cell is one byte, and it
    // changes nothing). EEPIO_ORDER may be set for other commands and is
    // looked at only by these; --order was typed for this one, and a value
    // that is none is refused whatever the command.
    image::order order = image::order::little;
    if (const setting o = valueof(given, "order"); o.value && ((cmd->takes & orderopt) || o.from.starts_with("--"))) {
        if (*o.value == "big") {
            order = image::order::big;
        } else if (*o.value != "little") {
            return refuse(o.from +
                          ": not a byte order (use little, low byte first, the default; or big, high byte first)");
        }
        if (cmd->word == "--restore")
            return refuse("--order: --restore does not take it (a backup is the chip's image as s writes it, low"
                          " byte first)");
        if (!(cmd->takes & orderopt)) return only("--order", orderopt);
    }
    std::optional<image::format> format;  // as the file tells, or raw for s
    if (const setting f = valueof(given, "format"); f.value) {
        if (!(cmd->takes & formatopt)) return only("--format", formatopt);
        if (*f.value == "raw") format = image::format::raw;
        else if (*f.value == "ihex") format = image::format::ihex;
        else if (*f.value == "srec") format = image::format::srec;
        else return refuse(f.from + ": not an image format (use raw, ihex for Intel HEX, or srec for S-record)");
    }
    int reads = 1;
    if (const setting r = valueof(given, "reads"); r.value) {
        if (!(cmd->takes & readsopt)) return only("--reads", readsopt);
        // A number as the arguments take one; a minus sign is no count.
        const std::optional<std::uint32_t> count = number(r.value->c_str());
        if (!count || r.value->find('-') != std::string::npos || *count < 1 || *count > whole::maxreads)
            return refuse(r.from + ": not a number of reads (use 1 to " + std::to_string(whole::maxreads) + ")");
        reads = static_cast<int>(*count);
    }
    const bool backup = !valueof(given, "no-backup").value;
    if (!backup && !(cmd->takes & backupopt)) return only("--no-backup", backupopt, ", which keep a backup,");
    const bool yes = valueof(given, "yes").value.has_value();
    if (yes && !(cmd->takes & asksopt))
        return refuse("--yes: " + spelling(*cmd) + " does not take it (only " + takers(asksopt) +
                      " asks before it writes)");
    // Nobody at a terminal can say yes: refused before the chip is read.
    if ((cmd->takes & asksopt) && !yes && !canask())
        return refuse(spelling(*cmd) +
                      ": standard input is no terminal to ask on before the edit is written (give --yes to write it"
                      " without asking)");
    // A command that reaches no chip opens no port.
    if (cmd->alone) return cmd->alone();
    // A backup is put back as it was taken: raw bytes, low byte first,
    // whatever the order says, and only into the kind of chip it was taken
    // of; without a file, the newest of that kind.
    std::string restorepath;
    std::vector<char*> restoreargs;
    if (cmd->word == "--restore") {
        order = image::order::little;
        if (n == 0) {
            const restorefile newest = newestbackup(*g);
            if (!newest.refusal.empty()) return refuse(newest.refusal);
            restorepath = newest.path;
            restoreargs = {argv[0], argv[1], restorepath.data(), nullptr};
            argv = restoreargs.data();
            argc = 3;
        } else if (const std::string no = notbackupof(argv[2], *g); !no.empty()) {
            return refuse(no);
        }
        format = image::format::raw;
    }
    const setting road = valueof(given, "port");
    const setting trace = valueof(given, "trace");

    if (int err = catchsignals()) {
        std::fprintf(stderr, "cannot catch signals: %s\n", bus::reason(err).c_str());
        return 2;
    }
    std::unique_ptr<bus::seam> seam;
    std::optional<image::file> file;
    // The image first, before the seam's files and the trace: one that
    // cannot be used stops the command before any of them is created,
    // emptied or rewritten.
    auto prepare = [&] {
        if (cmd->image == imagefile::save)
            file.emplace(image::file::save, argv[2], *g, files::realdisk(), format, &stopsignal);
        if (cmd->image == imagefile::load)
            file.emplace(image::file::load, argv[2], *g, files::realdisk(), format, &stopsignal);
        if ((cmd->takes & exactopt) && (!format || cmd->word == "--restore"))
            exactsize(*file, argv[2], *g, cmd->takes & formatopt);
    };
    try {
        if (open) {
            prepare();
            seam = open();
        } else {
            // Before any file is created or emptied: four names, four files.
            const choice chosen =
                choiceof(road.value ? road.value->c_str() : nullptr, road.from.substr(0, road.from.find('=')), g);
            std::vector<filerole> files = chosen.files;
            if (trace.value) files.push_back({trace.from.substr(0, trace.from.find('=')), *trace.value});
            if (cmd->image != imagefile::none) files.push_back({"the image file", argv[2]});
            if (auto refusal = clash(files)) {
                std::fprintf(stderr, "%s\n", refusal->c_str());
                return 2;
            }
            prepare();
            seam = chosen.open(roads::itself());
            // Nothing has ticked yet: a trace that cannot be written stops
            // the command before the wire is touched.
            if (trace.value) seam = roads::trace(std::move(seam), trace.value->c_str(), &app::stopsignal);
        }
    } catch (const bus::fault& e) {
        // A signal that cut a blocked open short (a FIFO with nobody on the
        // other end) is a stop like any other.
        if (int sig = app::stopsignal) {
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
    context c{argv, *g, *seam, file ? &*file : nullptr, order, reads, backup, format.has_value()};
    c.yes = yes;
    c.chipoption = named.from.starts_with("--");
    try {
        heading(*cmd, argv);
        status = cmd->runs(c);
    } catch (const bus::fault& e) {
        c.failure = e.what();
        status = 2;
    } catch (const image::error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 2;
    } catch (const chip::interrupted& e) {
        std::fprintf(stderr, "%s\n", cmd->stopped(argv, *g, e).c_str());
        status = 128 + e.sig;
    }
    // Also after a failure or a stop: the seam is released and the simulated
    // chip keeps what was written to it, unless the command released it
    // before saying it succeeded. A seam that has failed says so again as
    // it finishes: the first failure is the one told.
    if (!c.released) {
        try {
            seam->finish();
        } catch (const bus::fault& e) {
            if (c.failure.empty()) c.failure = e.what();
            if (status == 0) status = 2;
        }
    }
    if (!c.failure.empty()) std::fprintf(stderr, "%s\n", c.failure.c_str());
    // A signal after the last chip operation, while the seam was released
    // or the image renamed, found nothing left to stop; the program still
    // ends by it, so that a loop in the calling shell stops too.
    if (int sig = app::stopsignal; sig && status < 128) {
        std::fprintf(stderr, "stopped by %s after the command had run to its end\n", signame(sig).c_str());
        status = 128 + sig;
    }
    // A report that could not be written (standard error on a full disk or
    // a closed pipe) did not reach the user: the command ran, but says so
    // by its status, also where it found a difference (1): the report of it
    // is what was lost. A stop keeps its own.
    if (std::ferror(stderr) && status < 2) status = 2;
    return status;
}

}  // namespace app
