#pragma once
// The command table: a row per command, tested in order, with the function
// that runs it, its reports and the line a stop ends it with. Adding a
// command is one row and one function.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/stop.h"
#include "bus/seam.h"
#include "chip/geometry.h"
#include "image/format.h"
#include "whole/read.h"

namespace app {

// What a command runs with, once every file it names is ready and the seam
// is open.
struct context {
    char** argv;  // the command line from the command on: argv[1] is the command, argv[2] on its arguments
    const chip::geometry& g;
    bus::seam& seam;
    image::file* file;                          // the image of a command that names one, else nullptr
    image::order order = image::order::little;  // of the image's words (EEPIO_ORDER)
    int reads = 1;                              // whole reads of the chip that must agree (--reads)
    bool backup = true;  // --program and --erase keep the chip's image first (--no-backup: false)
    bool formatted = false;  // --format was given
    // The line a failed port ended the command with, printed once the seam
    // is released (whose finish says the same failure again): set by the
    // front end, or by a command that has more to say (how far a load came).
    std::string failure = {};
    bool yes = false;  // --yes: it writes without asking
    // The chip was named on the command line (-c), which wins over
    // EEPIO_CHIP: a line that says how to name another names it so.
    bool chipoption = false;
    bool released = false;  // the seam has finished, well or not

    // Finishes the seam, once: a command calls it when its chip work is done
    // and before any line that says it succeeded, which a seam that fails as
    // it finishes (the simulated chip's file on a full disk, a bridge that
    // cannot set the lines low) would make a lie. False when it failed: the
    // command then returns 2, and the failure is the line told. The front
    // end finishes a seam no command released.
    bool release();
};

// The image file a command names as its first argument, if any.
enum class imagefile { none, save, load };

// What an argument of a command is: a number is checked before the port is
// touched (app/number.h), a file name is made ready as the command's image,
// the edits of --set are checked against the chip's image (app/edits.h).
enum class argkind { number, file, edits };

// An argument of a command: its name, as --help and the refusal of a
// missing one show it, and what it is.
struct param {
    std::string_view name;
    argkind kind;
    constexpr bool operator==(const param&) const = default;
};

// A row of the table, written with its fields named (.letter = 'r', ...);
// a field left out is empty, 0 or null.
struct command {
    std::string_view word = {};         // the exact word that selects it, or "" for a letter
    char letter = 0;                    // the first letter that selects it, or 0 for a word
    imagefile image = imagefile::none;  // argv[2], made ready before the seam is opened
    const char* heading = nullptr;      // its first line, with the image's name (%s) if it names one, or nullptr
    // Runs it; returns its exit status. Throws bus::fault, image::error or
    // chip::interrupted.
    int (*runs)(context& c) = nullptr;
    // The line it ends with when a signal stopped it (e.done: the cells, or
    // operations, it had finished).
    std::string (*stopped)(char** argv, const chip::geometry& g, const chip::interrupted& e) = nullptr;
    // The words it needs after its own, with 16-bit and with 8-bit cells (a
    // write takes one byte fewer).
    std::span<const param> params = {};
    std::span<const param> params8 = {};
    std::string_view help = {};  // what it does, for --help
    // The options that do something for it beyond those every command
    // takes: bits of the options below.
    int takes = 0;
    // The whole word that selects a letter's command as the letter does
    // ("read" for r), or "".
    std::string_view whole = {};
    // The fewest words it needs after its own, -1 for all its params: its last
    // argument may be left out (--restore's file).
    int least = -1;
    // Runs a command that needs no chip, without opening the seam (it
    // prints what it says and returns the exit status); nullptr for every
    // command that reaches the chip.
    int (*alone)() = nullptr;
};

// The names of params, as --help and the refusals show them: "pos hb lb".
std::string argnames(std::span<const param> params);

// The options that only some commands take.
enum : int {
    orderopt = 1,   // --order: the byte order of an image's words
    formatopt = 2,  // --format: the image file's format
    readsopt = 4,   // --reads: it reads the whole chip first
    backupopt = 8,  // --no-backup: it keeps a backup before it writes
    exactopt = 16,  // a raw image must be the chip's size (--format=raw takes another)
    asksopt = 32,   // --yes: it asks on a terminal before it writes
};

// The image --restore takes when it is named none: the backup of a chip of
// g's kind written last (by its modification time, not its name), or the
// line that refuses the command line. And the line that refuses a file
// given to --restore whose name is not a backup's of g, or that is not a
// regular file.
struct restorefile {
    std::string path;
    std::string refusal;
};
restorefile newestbackup(const chip::geometry& g);
std::string notbackupof(const char* filename, const chip::geometry& g);

// Every command, in the order they are tested and --help lists them.
std::span<const command> commandtable();

// How a command is typed: "r", "--probe".
std::string spelling(const command& c);

// The command the first argument selects: an exact word, a letter alone or
// its whole word (r or read, w or write, s or save, l or load; lower case
// only); nullptr for any other text.
const command* commandfor(const char* first);

}  // namespace app
