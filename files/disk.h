#pragma once
// The file-system calls that the image files and the backups make (the
// simulated chip's and the trace's files are opened directly), behind one
// class so that tests can stand in for a disk that fails, as roads::os
// stands in for the machine under the real-port seams. Each call is the
// system's own and answers as it does: -1 with errno set on failure.

#include <cstddef>

#include <sys/stat.h>
#include <sys/types.h>

namespace files {

class disk {
public:
    virtual ~disk() = default;
    virtual int open(const char* path, int flags, mode_t mode = 0) = 0;
    virtual int mkstemp(char* name) = 0;
    virtual ssize_t read(int fd, void* b, std::size_t n) = 0;
    virtual ssize_t write(int fd, const void* b, std::size_t n) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int fsync(int fd) = 0;
    virtual int close(int fd) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int link(const char* from, const char* to) = 0;
    virtual int unlink(const char* path) = 0;
    virtual int stat(const char* path, struct stat* st) = 0;
    virtual int mkdir(const char* path, mode_t mode) = 0;
};

// The machine's own file system.
disk& realdisk();

}  // namespace files
