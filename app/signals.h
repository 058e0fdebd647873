#pragma once
// The signals of a command: those that stop it between two chip operations,
// those that are a write error where the write is, and how the program ends
// by a stop signal.

#include <string>

namespace app {

// Ignores SIGPIPE and SIGXFSZ, before the first line is written, so that no
// text ends the program and a reader that has gone or a file-size limit is a
// write error like any other. Returns 0, or the errno of a sigaction that
// failed.
int ignorewrites();

// Gives every signal whose default would end the program at any tick a
// handler that only notes it in app::stopsignal (the first one noted
// stays). Returns 0, or the errno of a sigaction that failed.
int catchsignals();

// Ctrl-Z while a progress line is on the terminal: the line is blanked
// before the program stops. holdtstp gives SIGTSTP a handler that only
// notes it, when it is at its default, and says whether it did; tstpnoted
// tells whether it came since; stopnow stops the program as SIGTSTP's
// default does, and holds it again once the program is continued;
// releasetstp puts the default back.
bool holdtstp();
bool tstpnoted();
void stopnow();
void releasetstp();

// "SIGINT", or "signal N" for one that is not a stop signal.
std::string signame(int sig);

// Ends the process by sig with the signal's default action, as the calling
// shell expects of a program stopped by it (a loop over eepio stops too),
// without a core file. Returns only if the signal did not end it.
void endby(int sig);

}  // namespace app
