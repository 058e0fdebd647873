/*
 * Carries out the os interface on the machine itself, passing most calls straight to the kernel or
 * C library and leaving their errors in errno. The file and directory readers instead give an
 * empty result on failure. Port instructions exist only where EEPIO_PORTIO is set; elsewhere
 * ioperm() fails and inb() and outb() throw. groupadvice() works through whichever os it is given,
 * while realos() hands out the one shared object for this machine.
 */
#include "roads/common/os.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#if EEPIO_PORTIO
#include <sys/io.h>
#endif

#include "bus/seam.h"

namespace roads {
namespace {

class sysos final : public os {
public:
    // True lets a seam choose kernelcalls, whose ioctl is not virtual.
    bool kernel() const override { return true; }
    std::int64_t nowns() override {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        // The seconds are widened before multiplying, since a 32-bit time_t would overflow: 3 s
        // and 500 ns give 3000000500.
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    int close(int fd) override { return ::close(fd); }

#if EEPIO_PORTIO
    int ioperm(unsigned long from, unsigned long num, int on) override { return ::ioperm(from, num, on); }
    void outb(std::uint8_t value, std::uint16_t addr) override { ::outb(value, addr); }
    std::uint8_t inb(std::uint16_t addr) override { return ::inb(addr); }
#else
    int ioperm(unsigned long, unsigned long, int) override {
        // Fails as a system call would, with -1 and errno set.
        errno = ENOSYS;
        return -1;
    }
    // Unreachable: the direct seam refuses to open where portio is false.
    void outb(std::uint8_t, std::uint16_t) override {
        throw bus::fault("direct port instructions: not available on this machine");
    }
    std::uint8_t inb(std::uint16_t) override {
        throw bus::fault("direct port instructions: not available on this machine");
    }
#endif

    std::optional<std::string> readtext(const std::string& path) override {
        std::ifstream f(path, std::ios::binary);
        if (!f) return std::nullopt;
        std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        if (f.bad()) return std::nullopt;
        return text;
    }

    std::vector<std::string> entries(const std::string& dir) override {
        std::vector<std::string> found;
        std::error_code ec;
        // The error_code forms keep this from throwing on a directory that can't be read: a
        // missing one gives an empty list, and an error midway keeps the names found so far.
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            found.push_back(it->path().filename().string());
        return found;
    }

    std::optional<std::string> group(const std::string& path) override {
        struct stat st {};
        // The group must have both read and write: mode 0660 passes, 0640 gives nullopt.
        if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
            return std::nullopt;
        std::vector<char> buf(4096);
        struct group entry {
        }, *found = nullptr;
        // ERANGE means the entry did not fit, so the buffer doubles from 4096 bytes up to 1 MiB.
        while (::getgrgid_r(st.st_gid, &entry, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1U << 20))
            buf.resize(buf.size() * 2);
        if (found) return std::string(found->gr_name);
        // A group without a name entry is given by its number.
        return std::to_string(st.st_gid);
    }
};

}  // namespace

std::string groupadvice(os& sys, const std::string& path, std::string_view otherwise) {
    if (auto g = sys.group(path)) return "join group " + *g + " and log in again";
    return std::string(otherwise);
}

os& realos() {
    static sysos machine;
    return machine;
}

}  // namespace roads
