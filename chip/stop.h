#pragma once
// Stopping a command between chip operations. A signal never cuts a chip
// operation short: a getword or setword always runs to its last tick, so the
// chip is never left selected, half-instructed or write-enabled, and a word
// holds either its old or its new value. The front end's handler only notes
// the signal in a flag it passes down; the whole-chip operations look at it
// before and after each chip operation.

#include "files/stop.h"

namespace chip {

// The flag a stop is asked for in (files/stop.h).
using stopflag = files::stopflag;

// What a stopped command throws: the signal, and how many words the command
// had finished with when it stopped.
struct interrupted {
    int sig;
    int done;
};

inline void checkstop(stopflag stop, int done) {
    if (!stop) return;
    if (int sig = *stop) throw interrupted{sig, done};
}

}  // namespace chip
