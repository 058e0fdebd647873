#include "app/editor.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include "app/signals.h"
#include "app/stop.h"
#include "bus/seam.h"
#include "chip/stop.h"
#include "files/fd.h"
#include "image/file.h"

namespace app {

scratch::scratch(const std::string& name, const std::string& text) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
    std::string templ = folder + "/" + name + "-XXXXXX.txt";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // mkstemps makes the file new (O_EXCL), mode 0600 whatever the umask.
    files::fd f(::mkstemps(buf.data(), 4));
    if (f.n < 0)
        throw image::error("cannot make a file for the edit in " + folder + ": " + bus::reason(errno) +
                           "; nothing was written to the chip (set TMPDIR to a folder that takes one)");
    at = buf.data();
    if (int e = files::writeall(f.n, text.data(), text.size()); e || f.close() != 0) {
        const int err = e ? e : errno;
        ::unlink(at.c_str());
        throw image::error("cannot write the edit to " + at + ": " + bus::reason(err) +
                           "; nothing was written to the chip (set TMPDIR to a folder that takes one)");
    }
}

scratch::~scratch() { ::unlink(at.c_str()); }

std::string scratch::read() const {
    files::fd f(::open(at.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    auto fail = [&](int e) {
        return image::error("cannot read the edit back from " + at + ": " + bus::reason(e) +
                            "; nothing was written to the chip");
    };
    if (f.n < 0) throw fail(errno);
    std::string text;
    char b[4096];
    for (;;) {
        const ssize_t n = ::read(f.n, b, sizeof b);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fail(errno);
        if (n == 0) break;
        text.append(b, static_cast<std::size_t>(n));
        // A dump of the largest chip is some 9 KB: a text far larger is
        // no edit of it.
        if (text.size() > (1U << 20)) throw fail(EFBIG);
    }
    return text;
}

std::string editor() {
    for (const char* name : {"VISUAL", "EDITOR"}) {
        if (const char* v = std::getenv(name); v && *v) return v;
    }
    return "vi";
}

std::optional<std::string> runeditor(const std::string& command, const std::string& path, int& sig) {
    sig = 0;
    const std::string shown = "the editor " + command;
    // Made before the fork: the child only calls exec, as a road's threads
    // may hold locks the child would wait on for ever.
    const std::string line = command + " \"$@\"";
    const pid_t pid = ::fork();
    if (pid < 0) return "cannot start " + shown + ": " + bus::reason(errno) + "; nothing was written to the chip";
    if (pid == 0) {
        // The handlers of the program end at exec; what it ignores (under
        // nohup) the editor ignores too.
        ::execl("/bin/sh", "sh", "-c", line.c_str(), command.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // While the editor runs, Ctrl-C and Ctrl-\ on the terminal are for it,
    // as they are while git runs one.
    struct sigaction ignore {
    }, oldint{}, oldquit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldint);
    ::sigaction(SIGQUIT, &ignore, &oldquit);
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
    const int err = errno;
    ::sigaction(SIGINT, &oldint, nullptr);
    ::sigaction(SIGQUIT, &oldquit, nullptr);
    if (got < 0) return "cannot wait for " + shown + ": " + bus::reason(err) + "; nothing was written to the chip";
    if (WIFSIGNALED(status)) {
        sig = WTERMSIG(status);
        return shown + " was ended by " + signame(sig) + ": nothing was written to the chip";
    }
    const int code = WEXITSTATUS(status);
    if (code == 127)
        return shown +
               " exited with status 127, as a shell does for a command it cannot find: nothing was written"
               " to the chip (set VISUAL or EDITOR to an editor)";
    if (code != 0) return shown + " exited with status " + std::to_string(code) + ": nothing was written to the chip";
    return std::nullopt;
}

bool canask() { return ::isatty(0) == 1; }

bool ask(const std::string& question) {
    std::fputs(question.c_str(), stderr);
    std::string answer;
    for (;;) {
        // A Ctrl-C that comes between the question and the read, or whose
        // read the system restarts, is seen within a tenth of a second: the
        // read waits only for a key that is there.
        if (app::stopsignal) {
            std::fputs("\n", stderr);
            throw chip::interrupted{app::stopsignal, 0};
        }
        pollfd in{0, POLLIN, 0};
        const int ready = ::poll(&in, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char c = 0;
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fputs("\n", stderr);  // the end of the input, where no line was typed
            break;
        }
        if (c == '\n') break;
        if (answer.size() < 16) answer += c;
    }
    for (char& c : answer) c = static_cast<char>(c | 0x20);
    return answer == "y" || answer == "yes";
}

}  // namespace app
