// eepio: reads and programs a 93-series serial EEPROM (93C46 to 93C86) on
// any of its roads.
// Every message goes to standard error; only --help and --version write to
// standard output.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/signals.h"
#include "app/start.h"
#include "app/stop.h"
#include "files/fd.h"

int main(int argc, char** argv) {
    // Descriptors 0, 1 and 2 that were closed at the start would be taken
    // by the first files opened: the port device (whose written bytes drive
    // CS, SK and DI) or the trace would receive the messages. /dev/null
    // holds their places, open only the other way (0 for writing, 1 and 2
    // for reading), so that using one still fails as on a closed
    // descriptor: a report on standard error reaches no one and the status
    // says so. A name that leads to one of them (/dev/stdin) still finds it
    // closed.
    for (int n = 0; n <= 2; ++n) {
        if (::fcntl(n, F_GETFD) < 0 && errno == EBADF) {
            if (::open("/dev/null", n == 0 ? O_WRONLY : O_RDONLY) != n) return 2;
            files::nulled |= 1 << n;
        }
    }
    // A name of a descriptor that was not open by now (/dev/fd/4) would
    // reach whatever file the program opens as 4 later.
    files::notestart();
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    int status = app::start(argc, argv);
    if (int sig = app::stopsignal; sig && status == 128 + sig) app::endby(sig);
    return status;
}
