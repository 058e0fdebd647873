#pragma once
// A program at a shell prompt on a pseudo-terminal, as a user runs it, with
// keys typed at it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace test {

// The words as a program's argv or envp takes them, ending with a null.
inline std::vector<char*> cstrings(std::vector<std::string>& words) {
    std::vector<char*> all;
    for (auto& w : words) all.push_back(w.data());
    all.push_back(nullptr);
    return all;
}

// Runs script under /bin/sh with job control, in a session of its own whose
// controlling terminal is a pseudo-terminal 80 columns wide in its usual
// cooked mode (the line discipline echoes ^C and ^Z and makes signals of
// them), as at a prompt; "$0" in the script is eepio. Once the terminal has
// received cue, act is called once with the terminal's other side, to type
// a key or narrow it. Returns what the terminal received.
inline std::string atprompt(const std::string& script, const std::map<std::string, std::string>& env,
                            const std::string& cue, const std::function<void(int master)>& act) {
    int master = -1, slave = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> words{"/bin/sh", "-c", "set -m; " + script, EEPIO_BINARY};
    std::vector<char*> argv = cstrings(words);
    std::vector<std::string> vars{"PATH=/usr/bin:/bin"};
    for (auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp = cstrings(vars);
    const std::string tty = ::ttyname(slave);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, slave);
    posix_spawn_file_actions_addopen(&fa, 0, tty.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(slave);
    if (rc != 0) throw std::runtime_error("posix_spawn");
    std::string seen;
    bool acted = false;
    char b[4096];
    ssize_t n;
    while ((n = ::read(master, b, sizeof b)) > 0) {
        seen.append(b, static_cast<std::size_t>(n));
        if (!acted && seen.find(cue) != std::string::npos) {
            acted = true;
            act(master);
        }
    }
    ::close(master);
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(acted) << "never saw " << cue << " in " << seen;
    return seen;
}

}  // namespace test
