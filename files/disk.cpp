#include "files/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace files {
namespace {

class sysdisk final : public disk {
public:
    int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
    int mkstemp(char* name) override { return ::mkostemp(name, O_CLOEXEC); }
    ssize_t read(int fd, void* b, std::size_t n) override { return ::read(fd, b, n); }
    ssize_t write(int fd, const void* b, std::size_t n) override { return ::write(fd, b, n); }
    int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
    int fsync(int fd) override { return ::fsync(fd); }
    int close(int fd) override { return ::close(fd); }
    int rename(const char* from, const char* to) override { return std::rename(from, to); }
    int link(const char* from, const char* to) override { return ::link(from, to); }
    int unlink(const char* path) override { return ::unlink(path); }
    int stat(const char* path, struct stat* st) override { return ::stat(path, st); }
    int mkdir(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
};

}  // namespace

disk& realdisk() {
    static sysdisk d;
    return d;
}

}  // namespace files
