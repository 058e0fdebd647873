#pragma once
// Stopping a command between chip operations. A signal never cuts a chip
// operation short: a getword or setword always runs to its last tick, so the
// chip is never left selected, half-instructed or write-enabled, and a word
// holds either its old or its new value. The handler only notes the signal;
// callers look at it before and after each operation.

#include <csignal>

namespace chip {

// The number of the signal that asked the command to stop, or 0.
extern volatile std::sig_atomic_t stopsignal;

// What a stopped command throws: the signal, and how many words the command
// had finished with when it stopped.
struct interrupted {
    int sig;
    int done;
};

inline void checkstop(int done) {
    if (int sig = stopsignal) throw interrupted{sig, done};
}

}  // namespace chip
