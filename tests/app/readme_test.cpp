// Every example of README.md as written: each "$ " line of its indented
// blocks, in order, in one folder, on the simulated chip README tells a
// new user to start with (EEPIO_PORT=sim:chip.bin), with the lines it shows
// after it. Read from README itself, so that an example that stops working
// fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace {

struct example {
    std::string command;             // after "$ "
    std::vector<std::string> shown;  // the lines README shows after it
};

std::vector<example> examples(const std::string& readme) {
    std::vector<example> all;
    std::istringstream in(readme);
    bool inside = false;  // in an example, until its block ends
    for (std::string l; std::getline(in, l);) {
        if (l.starts_with("    $ ")) {
            all.push_back({l.substr(6), {}});
            inside = true;
        } else if (inside && l.starts_with("    ")) {
            all.back().shown.push_back(l.substr(4));
        } else {
            inside = false;
        }
    }
    return all;
}

// The words of a command line, as the shell splits one: blanks outside
// quotes end a word ("EDITOR='sed -i 2s/a/b/'" is one).
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    std::string x;
    bool inword = false;
    char quote = 0;
    for (char c : line) {
        if (quote) {
            if (c == quote) quote = 0;
            else x += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inword = true;
        } else if (c == ' ') {
            if (inword) w.push_back(x);
            x.clear();
            inword = false;
        } else {
            x += c;
            inword = true;
        }
    }
    if (inword) w.push_back(x);
    return w;
}

const std::string kept = "the chip's image is kept in ";

// The line naming a backup with its home, its time and a second one's
// number left out: "HOME/.local/state/eepio/backups/TIME-93c66.bin".
std::string backupname(const std::string& line, const std::string& home) {
    std::string path = line.substr(kept.size());
    if (path.starts_with(home)) path = "HOME" + path.substr(home.size());
    const std::size_t slash = path.rfind('/');
    std::string name = path.substr(slash + 1);  // 2027-01-02-011552-93c66-2.bin
    if (name.size() < 23 || !name.ends_with(".bin")) return path;
    std::string chip = name.substr(18, name.size() - 22);
    if (const std::size_t dash = chip.rfind('-'); dash != std::string::npos) chip.erase(dash);
    return path.substr(0, slash) + "/TIME-" + chip + ".bin";
}

TEST(Readme, EveryExampleRunsAsWritten) {
    const std::string readme = test::readfile(EEPIO_TESTS "/../README.md");
    const std::vector<example> all = examples(readme);
    ASSERT_GE(all.size(), 15U) << "README's examples were not found";
    const std::string binary = EEPIO_BINARY;
    const std::string bindir = binary.substr(0, binary.rfind('/'));
    test::tempdir dir;
    const std::string decoders = dir.path("home/.local/share/libsigrokdecode/decoders");
    std::filesystem::create_directories(decoders);
    std::filesystem::create_directory_symlink(EEPIO_DECODERS "/eepio93", decoders + "/eepio93");
    std::string exported;  // what the examples exported so far
    int ran = 0;
    for (const example& e : all) {
        SCOPED_TRACE(e.command);
        const std::vector<std::string> w = words(e.command);
        ASSERT_FALSE(w.empty());
        if (w[0] == "export") {
            exported += "export " + w[1] + "; ";
            continue;
        }
        // The program this is about, after the variables set for it, and
        // sigrok-cli with the decoder where an install to ~/.local puts it.
        std::size_t at = 0;
        while (at < w.size() && w[at].find('=') != std::string::npos) ++at;
        if (at == w.size() || (w[at] != "eepio" && w[at] != "sigrok-cli")) continue;
        // A backup goes under the session's own home; the dump, the
        // fingerprint and the decoder's lines are what shows on standard
        // output.
        const bool dump = e.command.find("--dump") != std::string::npos ||
                          e.command.find("--sum") != std::string::npos || w[at] == "sigrok-cli";
        const test::result r =
            test::shell("cd '" + dir.path("") + "' && unset XDG_STATE_HOME XDG_DATA_HOME SIGROKDECODE_DIR; export HOME='" + dir.path("home") +
                        "' PATH='" + bindir + "':\"$PATH\" EEPIO_PORT=sim:chip.bin; " + exported + e.command +
                        (dump ? " 2>/dev/null" : " 2>&1 >/dev/null"));
        ++ran;
        auto shows = [&](const char* text) {
            return std::ranges::any_of(e.shown,
                                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        const bool refused = !e.shown.empty() && (e.shown[0].starts_with("unknown ") ||
                                                  e.shown[0].find(" is not a number") != std::string::npos ||
                                                  e.shown[0].find(" is not a word of ") != std::string::npos ||
                                                  shows(" disagree in ") || shows(" as it stands ("));
        const bool differs = shows(" differ from ") || shows(" are not blank ");
        EXPECT_EQ(r.status, refused ? 2 : differs ? 1 : 0) << r.out;
        std::vector<std::string> got;
        std::istringstream out(r.out);
        for (std::string l; std::getline(out, l);) got.push_back(l);
        ASSERT_EQ(got.size(), e.shown.size()) << r.out;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The road a probe names is the port of README's example, the
            // simulated chip's file here.
            if (e.shown[i].starts_with("probe: road ")) {
                EXPECT_EQ(got[i], "probe: road sim:chip.bin");
                continue;
            }
            // A backup is named by the time it was made, in the home of
            // whoever runs it: the chip and the folder below home tell.
            if (e.shown[i].starts_with(kept)) {
                EXPECT_EQ(backupname(got[i], dir.path("home")), backupname(e.shown[i], "/home/me")) << got[i];
                continue;
            }
            EXPECT_EQ(got[i], e.shown[i]);
        }
    }
    EXPECT_GE(ran, 14);
}

}  // namespace
