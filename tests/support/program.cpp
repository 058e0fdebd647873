/*
 * Runs the eepio binary as a child process and gathers what it did, next to small helpers for
 * files, folders and shell commands. A proc sends the child's output to two temporary files, so a
 * test can look at standard error while the child still runs and no full pipe can stall it. After
 * the spawn, waitfor polls the error file, signal interrupts the child, and wait reaps it and
 * turns both files into a result. The pid ties these together: once wait has set it to -1, the
 * destructor has only the files left to remove.
 */
#include "tests/support/program.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

// A nonzero ignore is a signal the child starts with ignored, and a nonzero broken is a descriptor
// of the child that writes into a pipe nobody reads.
proc::proc(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, bool noargs, int ignore,
           int broken) {
    char out[] = "/tmp/eepio-out-XXXXXX";
    char err[] = "/tmp/eepio-err-XXXXXX";
    int o = mkstemp(out), e = mkstemp(err);
    if (o < 0 || e < 0) throw std::runtime_error("mkstemp");
    outpath = out;
    errpath = err;

    // argv and envp hold pointers into words and vars, so both vectors must be complete before the
    // pointers are taken and must live until the spawn.
    std::vector<std::string> words{EEPIO_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    if (!noargs) {
        for (auto& w : words) argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> vars{"PATH=/usr/bin:/bin"};
    if (!env.contains("XDG_STATE_HOME") && !env.contains("HOME")) vars.push_back("XDG_STATE_HOME=" + statehome());
    for (auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, o, 1);
    posix_spawn_file_actions_adddup2(&fa, e, 2);
    int ends[2] = {-1, -1};
    if (broken) {
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // With the read end gone before the spawn, the child's first write there raises SIGPIPE or
        // fails with EPIPE. This dup2 comes after those for 1 and 2, so broken may replace either
        // of them.
        close(ends[0]);
        posix_spawn_file_actions_adddup2(&fa, ends[1], broken);
    }
    // The program starts with the signals it catches at their defaults, as
    // from a terminal, whatever the test runner ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t deflt;
    sigemptyset(&deflt);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
        if (sig != ignore) sigaddset(&deflt, sig);
    }
    posix_spawnattr_setsigdefault(&attr, &deflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    struct sigaction ign {
    }, old{};
    ign.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, unlike a caught one. The setting belongs to the
    // whole test process, so it is put back right after the spawn.
    if (ignore) sigaction(ignore, &ign, &old);  // inherited through exec
    int rc = posix_spawn(&pid, EEPIO_BINARY, &fa, &attr, argv.data(), envp.data());
    if (ignore) sigaction(ignore, &old, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(o);
    close(e);
    if (broken) close(ends[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn");
}

proc::~proc() {
    // The test matters: kill with pid -1 would signal every process the user may signal.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    unlink(outpath.c_str());
    unlink(errpath.c_str());
}

void proc::signal(int sig) { kill(pid, sig); }

bool proc::waitfor(const std::string& text) {
    for (;;) {
        if (readfile(errpath).find(text) != std::string::npos) return true;
        siginfo_t info{};
        // WNOWAIT leaves the ended child for wait to reap, and si_pid stays 0 while it still runs.
        // The file is read again because the text may have come between the first read and the
        // exit.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return readfile(errpath).find(text) != std::string::npos;
        usleep(1000);
    }
}

result proc::wait() {
    result r;
    int st = 0;
    if (waitpid(pid, &st, 0) == pid) {
        // Death by a signal is told as a shell does: SIGINT, 2, gives 130.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        r.core = WIFSIGNALED(st) && WCOREDUMP(st);
    }
    pid = -1;
    r.out = readfile(outpath);
    r.err = readfile(errpath);
    r.backup = takebackup(r.err);
    return r;
}

const std::string& statehome() {
    // Made at the first call and kept until the test process exits; dir stands before path because
    // path is initialised from it.
    static const struct folder {
        tempdir dir;
        std::string path = dir.path("state");
    } f;
    return f.path;
}

// 256 words, low byte first: 0x1234 from f becomes the bytes 0x34 0x12, 512 bytes in all.
std::string image(const std::function<unsigned(int)>& f) {
    std::string b;
    for (int i = 0; i < 256; ++i) {
        b += static_cast<char>(f(i) & 0xFF);
        b += static_cast<char>((f(i) >> 8) & 0xFF);
    }
    return b;
}

// The mark counts only at the start of a line, and a line without its newline is left in err. From
// "a\n", the marked line with /x, and "b\n", it returns /x and leaves "a\nb\n".
std::string takebackup(std::string& err) {
    const std::string mark = "the chip's image is kept in ";
    std::size_t at = err.rfind(mark, 0) == 0 ? 0 : err.find("\n" + mark);
    if (at == std::string::npos) return "";
    if (at) ++at;
    const std::size_t end = err.find('\n', at);
    if (end == std::string::npos) return "";
    std::string path = err.substr(at + mark.size(), end - at - mark.size());
    err.erase(at, end + 1 - at);
    return path;
}

tempdir::tempdir() {
    char d[] = "/tmp/eepio-test-XXXXXX";
    if (!mkdtemp(d)) throw std::runtime_error("mkdtemp");
    dir = d;
}

tempdir::~tempdir() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

result shell(const std::string& cmd) {
    result r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return r;
}

// A file that can't be opened reads as empty.
std::string readfile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void writefile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.starts_with(".eepio")) found.push_back(n);
    }
    return found;
}

}  // namespace test
