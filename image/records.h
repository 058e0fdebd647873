#pragma once
// Images as text records, as universal programmers and binutils write them:
// Intel HEX and Motorola S-record. A record's address is a byte offset into
// the image (image/format.h), so a 16-bit word is two bytes in the image's
// byte order whatever the records say.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace image {

// How an image file holds its bytes: as they are (the chip image), or as
// text records.
enum class format { raw, ihex, srec };

// "raw", "Intel HEX", "S-record": for a message.
const char* formatname(format f);

// The records a file's name says it holds: Intel HEX for .hex and .ihx,
// S-record for .srec, .s19, .s28, .s37 and .mot (in any case); raw for any
// other name.
format named(std::string_view filename);

// The format a file is taken in: the one its first line that is not blank
// begins, Intel HEX for ':', S-record for 'S' or 's' and a digit, after an
// optional UTF-8 byte-order mark and white space; else the one its name
// says (named), raw for any other name. A file so taken must parse whole
// (parse), so that no text is ever taken for an image's bytes. b may be
// the file's first bytes only.
format sniff(std::span<const std::uint8_t> b, std::string_view filename = {});

// What the records of a file gave.
struct parsed {
    enum class fault {
        none,
        syntax,  // the text is not such records as it stands
        beyond,  // a record gives a byte at or past size
    };
    fault how = fault::none;
    int line = 0;                     // the line at fault, counted from 1
    std::string reason;               // why, a clause in lower case
    std::vector<std::uint8_t> bytes;  // size bytes, 0xFF where no record gave one
    int given = 0;                    // the bytes the records gave
    bool ok() const { return how == fault::none; }
};

// Reads text as records of f (ihex or srec) into an image of size bytes.
// Lines end in LF, CR LF or CR alone; a byte-order mark before the first,
// and white space before and after each record, are left out, and so is a
// lower-case S. Every checksum and every record's length is checked; the end record
// (Intel HEX's end-of-file, S-record's S7, S8 or S9) must come, and only
// blank lines after it: a file cut short is refused. Records may come in any
// order, but no byte may be given twice. Intel HEX: data, end-of-file,
// extended segment and extended linear address records; the start address
// records are checked and ignored. S-record: S0 (ignored), S1 to S3, the
// counts S5 and S6 (checked against the data records before them), S7 to S9.
parsed parse(format f, std::span<const std::uint8_t> text, int size);

// The image b as f's text, as objcopy writes it: records of 16 bytes from
// offset 0, upper-case hex, CR LF line ends. Intel HEX: data records (and
// extended linear address records past 64 KiB), then the end-of-file
// record. S-record: an S0 with no name, S1 records (S2 past 64 KiB, S3 past
// 16 MiB) and the matching end record. For raw, b as it is.
std::vector<std::uint8_t> write(format f, std::span<const std::uint8_t> b);

}  // namespace image
