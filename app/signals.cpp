// The signals of a command. A signal never cuts a chip operation short: the
// handler only notes it, and the command stops between two operations.

#include "app/signals.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "app/stop.h"

namespace app {
namespace {

extern "C" void onsignal(int sig) {
    if (!app::stopsignal) app::stopsignal = sig;
}

volatile std::sig_atomic_t tstpseen = 0;

extern "C" void ontstp(int) { tstpseen = 1; }

// SA_RESTART: the note is all it is for, and no call is cut short by it.
bool taketstp() {
    struct sigaction sa {};
    sa.sa_handler = ontstp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGTSTP, &sa, nullptr) == 0;
}

// The signals whose default would end the program at any tick, in the
// middle of an instruction with the chip selected or write-enabled, and
// leave a temporary file behind. They only note the signal: the chip
// operation in progress runs to its end and the command stops after it. No
// SA_RESTART, so a blocking file open or read returns and the stop is seen
// at once. A signal that is not at its default when eepio starts (ignored
// under nohup) is left as it is.
struct signalname {
    int sig;
    const char* name;
};
constexpr signalname stopsignals[] = {
    {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},
    {SIGSTKFLT, "SIGSTKFLT"},
};
// A reader that has gone (SIGPIPE) or a file-size limit (SIGXFSZ) is a
// write error like any other, reported where the write is.
constexpr int writesignals[] = {SIGPIPE, SIGXFSZ};

// Gives sig the handler when sig is at its default. Returns 0, or the errno
// of a sigaction that failed.
int take(int sig, void (*handler)(int)) {
    struct sigaction old {
    }, sa{};
    if (sigaction(sig, nullptr, &old) != 0) return errno;
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) return 0;
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, nullptr) != 0 ? errno : 0;
}

}  // namespace

// A program starts with each signal at its default or ignored (handlers do
// not outlive exec), so both write signals end up ignored; a handler of the
// caller's own, in a test, is left to it.
int ignorewrites() {
    for (int sig : writesignals) {
        if (int e = take(sig, SIG_IGN)) return e;
    }
    return 0;
}

int catchsignals() {
    for (const signalname& s : stopsignals) {
        if (int e = take(s.sig, onsignal)) return e;
    }
    return 0;
}

bool holdtstp() {
    tstpseen = 0;
    struct sigaction old {};
    if (sigaction(SIGTSTP, nullptr, &old) != 0) return false;
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) return false;
    return taketstp();
}

bool tstpnoted() { return tstpseen != 0; }

void releasetstp() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
}

void stopnow() {
    releasetstp();
    tstpseen = 0;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(SIGTSTP);  // stopped here until SIGCONT
    taketstp();
}

std::string signame(int sig) {
    for (const signalname& s : stopsignals) {
        if (s.sig == sig) return s.name;
    }
    return "signal " + std::to_string(sig);
}

void endby(int sig) {
    // No core file: the limit keeps the system from writing one, and a
    // process that may not be dumped is not handed to a core_pattern
    // program either, which the limit does not stop.
    struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
}

}  // namespace app
