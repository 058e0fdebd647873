#pragma once
// Images as text records, as universal programmers and binutils write them:
// Intel HEX and Motorola S-record. A record's address is a byte offset into
// the image (image/format.h), so a 16-bit word is two bytes in the image's
// byte order whatever the records say.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace image {

// How an image file holds its bytes: as they are (the chip image), or as
// text records.
enum class format { raw, ihex, srec };

// "raw", "Intel HEX", "S-record": for a message.
const char* formatname(format f);

// The format the file's first line looks like: Intel HEX for ':' and hex
// digits, S-record for 'S', a digit and hex digits, each to the end of the
// line (a CR, spaces and tabs at its end allowed) or of the bytes given;
// raw for anything else. b may be the file's first bytes only.
format sniff(std::span<const std::uint8_t> b);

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
// Every checksum and every record's length is checked; the end record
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
