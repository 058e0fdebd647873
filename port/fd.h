#pragma once
// File descriptors for the files the program writes besides the port: the
// image, the simulated chip's cells and transcript, the trace.

#include <cstddef>

namespace port {

// A file descriptor that is closed when it goes out of scope.
struct fd {
    int n = -1;
    explicit fd(int v = -1) : n(v) {}
    fd(const fd&) = delete;
    fd& operator=(const fd&) = delete;
    ~fd();
    // Closes now and returns close's result, as a write's error may show
    // up only here.
    int close();
};

// Writes all n bytes at b, again after an interrupted call; returns 0 or the
// errno of the failure.
int writeall(int f, const void* b, std::size_t n);

}  // namespace port
