#pragma once
// The image file of a command: made ready before the first tick, written
// once the chip has been read, or read in full before the chip is touched.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "chip/geometry.h"
#include "chip/stop.h"
#include "files/disk.h"
#include "image/records.h"

namespace image {

// A file that cannot be opened, read or written; the message names the file
// and the reason.
struct error : std::runtime_error {
    using std::runtime_error::runtime_error;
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
// goes through d. Throws image::error, or chip::interrupted when stop was
// set as a signal cut short the open or a read (a FIFO that nobody opens or writes).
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
         std::optional<format> f = std::nullopt, chip::stopflag stop = nullptr);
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
    format readformat() const { return fmt; }
    int recordbytes() const { return gave; }

private:
    class target;
    std::unique_ptr<target> out;
    std::vector<std::uint8_t> in;
    std::int64_t size = -1;
    format fmt = format::raw;
    int gave = 0;
};

}  // namespace image
