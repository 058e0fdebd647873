#include "image/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bus/seam.h"
#include "chip/stop.h"
#include "files/fd.h"
#include "files/path.h"
#include "files/replace.h"

namespace image {
namespace {

[[noreturn]] void fail(const char* what, const char* filename, int err) {
    throw error(std::string("cannot ") + what + " " + filename + ": " + bus::reason(err));
}

// A descriptor of the file's own on the caller's descriptor n, which
// filename reaches. One that was not open at the start is no file; one
// that is not open for what the command does is refused as the first write
// or read would be.
int caller(int n, bool writing, const char* what, const char* filename) {
    int f = files::caller(n, writing);
    if (f < 0) fail(what, filename, errno);
    return f;
}

}  // namespace

// The file a save writes to. A regular file, or a name that does not exist
// yet, is replaced in one rename after the whole chip has been read: until
// then an old image is never opened for writing, so a failure, a stop or
// kill -9 leaves it whole (an incomplete image loaded later would wipe the
// missing words with 0xFF). A symbolic link is followed: its target is
// replaced and the link stays. What cannot be replaced (a FIFO, a device,
// one of the caller's descriptors) is opened now and written once the chip
// has been read.
class file::target {
public:
    target(const char* filename, files::disk& on, format as, chip::stopflag asked)
        : name(filename), d(on), out(on), stop(asked), fmt(as) {
        if (int n = files::fdnamed(filename); n >= 0) {
            f = caller(n, true, "create", filename);
            return;
        }
        const std::optional<std::string> end = files::follow(filename);
        if (!end) fail("create", filename, ELOOP);
        const std::string& path = *end;
        // A name the links do not lead to (a link of /proc to a process's
        // folder or to a deleted file) is written as it stands.
        struct stat st {
        }, at{};
        bool there = ::stat(filename, &st) == 0;
        bool same = there && ::stat(path.c_str(), &at) == 0 && at.st_dev == st.st_dev && at.st_ino == st.st_ino;
        if (there && (!S_ISREG(st.st_mode) || !same)) {
            f = d.open(filename, O_WRONLY | O_CLOEXEC);
            if (f < 0 && errno == EINTR) chip::checkstop(stop, 0);  // a FIFO with no reader
            if (f < 0) fail("create", filename, errno);
            return;
        }
        // Renaming over a file the user may not write would get round its
        // permissions: refuse it as opening it for writing would. An empty
        // name is no file, though its folder would be "." and take the
        // temporary one.
        if (path.empty()) fail("create", filename, ENOENT);
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
            fail("create", filename, errno);
        // The temporary file is made now, before the first tick: a folder
        // that takes no new file stops the save before the chip is read.
        if (int e = out.create(path, "save")) {
            if (e == EBUSY)
                throw error(std::string("cannot create ") + filename +
                            ": it is a mount point, which no rename can replace (unmount it, or save to another file)");
            fail("create", filename, e);
        }
        regular = true;
    }
    // Writes the image; for a regular file, replaces the old one with it.
    void write(const std::vector<std::uint8_t>& image) {
        const std::vector<std::uint8_t> b = image::write(fmt, image);
        if (regular) {
            int e = out.commit(b.data(), b.size());
            if (e && out.placed())
                throw error(std::string(name) +
                            " holds the new image, but its folder could not be flushed to the disk: " + bus::reason(e) +
                            " (run sync before the power goes off)");
            if (e) fail("write", name, e);
            return;
        }
        std::size_t off = 0;
        while (off < b.size()) {
            ssize_t n = d.write(f, b.data() + off, b.size() - off);
            if (n < 0 && errno == EINTR) {
                chip::checkstop(stop, 0);
                continue;
            }
            if (n < 0) fail("write", name, errno);
            if (n == 0) fail("write", name, ENOSPC);
            off += static_cast<std::size_t>(n);
        }
        if (d.close(std::exchange(f, -1)) != 0) fail("write", name, errno);
    }
    ~target() {
        if (f >= 0) d.close(f);
    }
    target(const target&) = delete;
    target& operator=(const target&) = delete;

private:
    const char* name;
    files::disk& d;
    files::newfile out;  // for a regular file
    chip::stopflag stop;
    int f = -1;  // for anything else
    bool regular = false;
    format fmt;
};

file::file(use u, const char* filename, const chip::geometry& g, files::disk& d, std::optional<format> as,
           chip::stopflag stop) {
    if (u == save) {
        out = std::make_unique<target>(filename, d, as.value_or(format::raw), stop);
        return;
    }
    std::vector<std::uint8_t> b(static_cast<std::size_t>(g.bytes()));
    std::size_t got = 0;
    int f;
    if (int n = files::fdnamed(filename); n >= 0) {
        f = caller(n, false, "open", filename);
    } else {
        f = d.open(filename, O_RDONLY | O_CLOEXEC);
        if (f < 0 && errno == EINTR) chip::checkstop(stop, 0);  // a FIFO with no writer
        if (f < 0) fail("open", filename, errno);
    }
    // Closed on every way out, a stop and a failed read included; what
    // close says of a file only read changes nothing.
    struct closer {
        files::disk& d;
        int f;
        ~closer() { d.close(f); }
    } closing{d, f};
    // The length is asked of the file system, not read: the load reads no
    // byte past the image.
    struct stat st {};
    if (::fstat(f, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t at = ::lseek(f, 0, SEEK_CUR);
        if (at >= 0 && at <= st.st_size) size = st.st_size - at;
    }
    // Reads up to b.size() bytes from got on; false at the end of the file.
    auto readupto = [&] {
        while (got < b.size()) {
            ssize_t n = d.read(f, b.data() + got, b.size() - got);
            if (n < 0 && errno == EINTR) {
                chip::checkstop(stop, 0);
                continue;
            }
            if (n < 0) fail("read", filename, errno);
            if (n == 0) return false;  // a short file: the rest counts as 0xFF
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
    bool more = readupto();
    b.resize(got);
    fmt = as.value_or(sniff(b, filename));
    if (fmt == format::raw) {
        in = std::move(b);
        return;
    }
    // Records are text, about three times the image: the file is read to
    // its end, up to a length that no records of the chip's image need.
    const std::size_t most = 16 * static_cast<std::size_t>(g.bytes()) + 65536;
    while (more && got <= most) {
        b.resize(got + 65536);
        more = readupto();
        b.resize(got);
    }
    if (got > most)
        throw error(std::string(filename) + " is longer than " + std::to_string(most) + " bytes, more than any " +
                    formatname(fmt) + " file of a " + std::string(g.name) +
                    " image holds (--format=raw takes it as bytes)");
    parsed p = parse(fmt, b, g.bytes());
    // A raw image whose first byte is ':', or 'S' and a digit, looks like
    // records; one of the chip's image size most likely is one that s saved.
    const std::string rawsize = !as && got == static_cast<std::size_t>(g.bytes())
                                    ? "it holds " + std::to_string(got) + " bytes, the size of a " +
                                          std::string(g.name) + "'s raw image: --format=raw takes it as raw bytes"
                                    : "";
    if (p.how == parsed::fault::beyond)
        throw error(std::string(filename) + " line " + std::to_string(p.line) + ": " + p.reason + " of a " +
                    std::string(g.name) + " (name the chip the file was made for" +
                    (rawsize.empty() ? "" : "; " + rawsize) + ")");
    if (!p.ok())
        throw error(std::string(filename) + " line " + std::to_string(p.line) + ": " + p.reason + ": not " +
                    formatname(fmt) + " as it stands (" +
                    (rawsize.empty() ? "--format=raw takes the file as bytes" : rawsize) + ")");
    in = std::move(p.bytes);
    gave = p.given;
    size = g.bytes();
}

file::~file() = default;

void file::write(const std::vector<std::uint8_t>& b) { out->write(b); }

}  // namespace image
