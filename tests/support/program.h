#pragma once
// Runs the built program with arguments and environment of a test's own and
// collects what it writes.

#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test {

struct result {
    int status = -1;    // exit status, or 128 + signal when killed by one
    int signal = 0;     // the signal that ended it, 0 when it exited
    bool core = false;  // the system says it dumped core as it died
    std::string err, out;
    std::string backup;  // the backup that --program or --erase named, its line taken out of err
};

// A folder for the backups of every eepio a test runs, removed when the
// tests end: XDG_STATE_HOME of a program whose environment sets neither it
// nor HOME, so that no test writes into the home of whoever runs it.
const std::string& statehome();

// A 93C66 image with word i = f(i), low byte first.
std::string image(const std::function<unsigned(int)>& f);

// Takes the line "the chip's image is kept in PATH" out of err and returns
// PATH, or "" when there is none.
std::string takebackup(std::string& err);

// A running eepio. Its standard output and error go to files, so that it
// never blocks on a pipe while a test waits.
class proc {
public:
    // env: variables added to a minimal environment (PATH, and
    // XDG_STATE_HOME=statehome() unless env sets it or HOME); an empty
    // value still sets the variable. With noargs, argv is empty. The program
    // starts with the signals that stop it, SIGPIPE and SIGXFSZ at their
    // defaults, but for the signal ignore (if not 0), which it starts with
    // ignored, as under nohup. With broken 1 or 2, that descriptor is a pipe
    // whose reader has already gone.
    proc(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, bool noargs = false,
         int ignore = 0, int broken = 0);
    ~proc();
    void signal(int sig);
    // Waits until standard error holds text (true), or the program has
    // ended without it (false).
    bool waitfor(const std::string& text);
    result wait();

private:
    pid_t pid = -1;
    std::string outpath, errpath;
};

inline result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return proc(args, env).wait();
}

// A fresh directory, removed with everything in it at the end of the test.
class tempdir {
public:
    tempdir();
    ~tempdir();
    std::string path(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

// Runs a command line with /bin/sh; its standard output goes to out (add
// 2>&1 for standard error too). status 127 means the command is missing.
result shell(const std::string& cmd);

std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// The temporary files of eepio's own (".eepio-...") left in dir.
std::vector<std::string> leftovers(const std::string& dir);

}  // namespace test
