#pragma once
// The save and load commands: the whole chip to and from an image file
// (image/format.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "chip/chip.h"
#include "chip/geometry.h"
#include "files/disk.h"
#include "image/format.h"
#include "image/records.h"
#include "port/seam.h"

namespace image {

// A file that cannot be opened, read or written; the message names the file
// and the reason.
struct error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a save heard of the chip over its reads.
struct saved {
    int silent = 0;     // reads that got no dummy 0 where the chip g sends it
    int took = 0;       // the address bits a chip took where they were not g's, 0 if none
    bool high = false;  // DO read 1 at some tick
    // A line held low from the first tick to the last tells no chip: its
    // image would be all zeros, whatever the chip holds.
    bool answered() const { return silent == 0 && took == 0 && high; }
};

// The image file of one save or one load, made ready before the first tick
// and before the command opens any other file, so that a file that cannot
// be used stops the command before anything is created, emptied or
// rewritten. For a save it is where the image will go: a regular file, or
// a name that does not exist yet, is replaced in one rename once the whole
// chip has been read (the temporary file beside it is made now), so that it
// holds its old contents or the whole new image whatever happens; anything
// else (a FIFO, a device) is opened now. For a load it is the file's bytes,
// read in full. A name that reaches one of the caller's descriptors
// (/dev/stdout, /dev/fd/3, /proc/self/fd/3, a link to one of them) is that
// descriptor, written or read at its offset and never replaced; one that
// was not open when the program started is no file. Every file-system call
// goes through d. Throws image::error, or chip::interrupted when a signal
// cut short the open or a read (a FIFO that nobody opens or writes).
//
// The format (image/records.h): a save writes the image as f's text (raw
// unless told). A load takes f's records when told, else looks at the
// file's first line: a file that looks like Intel HEX or S-record is read
// to its end as such, anything else is the raw image as it is. Records that
// do not parse, or give a byte past the chip's image, are refused with
// image::error naming the line and the reason.
class file {
public:
    enum use { save, load };
    file(use u, const char* filename, const chip::geometry& g = chip::defaultchip, files::disk& d = files::realdisk(),
         std::optional<format> f = std::nullopt);
    ~file();
    file(const file&) = delete;
    file& operator=(const file&) = delete;

    // For a save: writes the image b, for a regular file by replacing the
    // old one with it.
    void write(const std::vector<std::uint8_t>& b);
    // For a load: the bytes read, fewer than g's image for a short file and
    // none past it.
    const std::vector<std::uint8_t>& bytes() const { return in; }
    // For a load: the bytes of a regular file from where the read began to
    // its end, as the file system tells them; -1 for anything else, whose
    // bytes past those read are not known.
    std::int64_t length() const { return size; }
    // For a load: the format it was read in, and for records the bytes
    // they gave (the others are 0xFF in bytes(), which holds the whole
    // image).
    format read() const { return fmt; }
    int given() const { return gave; }

private:
    class target;
    std::unique_ptr<target> out;
    std::vector<std::uint8_t> in;
    std::int64_t size = -1;
    format fmt = format::raw;
    int gave = 0;
};

// Called after each cell of a whole-chip command with the number of cells
// done, for a progress display.
using oncell = std::function<void(int done)>;

// The reads a seam that pays a round trip per run gets in one run.
inline constexpr int readsperrun = 64;

// Reads every cell of the chip g into cells, in address order, one getword
// each, with the same ticks whoever asks: saveto, a verify, the reads of a
// program. A seam that pays a round trip per run (pollsperrun above 1) gets
// readsperrun of them in one run (chip::getwords), any other one run per
// cell. A stop before a run throws chip::interrupted (done = the cells
// read). Throws port::fault.
saved readchip(port::seam& seam, std::vector<std::uint16_t>& cells, const chip::geometry& g,
               const oncell& each = {});

// A cell that did not read the same in every read of readchips: the cell,
// and its value in each read.
struct unsteady {
    int cell;
    std::vector<std::uint16_t> values;
};

// The most reads readchips takes.
inline constexpr int maxreads = 9;

// Reads the whole chip reads times over (1 to maxreads), each read as
// readchip does and the ticks one read after the other; cells holds the
// first read's, and differ each cell that some read gave otherwise, in
// ascending order. each counts the cells of all the reads. What was heard
// is the worst of the reads: it answered only if every read did. With one
// read it is readchip. Throws as readchip does.
saved readchips(port::seam& seam, std::vector<std::uint16_t>& cells, const chip::geometry& g, int reads,
                std::vector<unsteady>& differ, const oncell& each = {});

// Reads the whole chip g (the 93C66 with ORG high unless told) and writes
// its image to out in the byte order o, unless a read showed no chip, or
// another chip than g, or DO never read 1 (saved::answered), in which case
// nothing is written. Throws image::error, port::fault or
// chip::interrupted. With reads above 1 it reads the chip that many times
// (readchips) and writes nothing unless every read agrees; differ, when
// given, gets the cells that did not.
saved saveto(port::seam& seam, file& out, const chip::geometry& g = chip::defaultchip, order o = order::little,
             const oncell& each = {}, int reads = 1, std::vector<unsteady>* differ = nullptr);
saved saveto(port::seam& seam, const char* filename, const chip::geometry& g = chip::defaultchip,
             files::disk& d = files::realdisk());

// What a load hears after the write cycle of each cell: the cell, and what
// its setword heard.
using eachcell = std::function<void(int cell, const chip::heard& h)>;

// Writes the image in (words in the byte order o) into the chip g cell by
// cell, calling each (when given) after every cell's write cycle. Bytes past the end of a short file
// count as 0xFF. Returns the number of cells written: all of them, or fewer
// when a cell's erase cycle did not start, or its write cycle did not after
// an erase that did (a chip that does not answer, or takes longer
// instructions than g's, cannot be loaded: the load stops after that cell).
// Throws port::fault or chip::interrupted (done = the number of cells
// written).
int loadfrom(port::seam& seam, const file& in, const chip::geometry& g = chip::defaultchip, const eachcell& each = {},
             order o = order::little);
int loadfrom(port::seam& seam, const char* filename, const chip::geometry& g = chip::defaultchip,
             files::disk& d = files::realdisk(), const eachcell& each = {});

}  // namespace image
