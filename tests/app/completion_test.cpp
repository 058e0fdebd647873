// The bash completion as installed: loaded into bash with bash-completion,
// it offers the options before the command and their values, the command
// letters and the exact words, image files after the commands that take
// one (s, l, --verify, --program and --restore), and nothing where a number
// goes. The script is written by hand: the words it must offer are taken
// from the tables it copies (the commands, the options, the family, the
// most reads).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/options.h"
#include "chip/geometry.h"
#include "tests/support/program.h"
#include "whole/read.h"

namespace {

// The words, sorted, one a line, as tests/complete.sh prints them.
std::string lines(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    std::string all;
    for (const std::string& w : words) all += w + "\n";
    return all;
}

// Those of words that begin with prefix.
std::vector<std::string> starting(const std::vector<std::string>& words, std::string_view prefix) {
    std::vector<std::string> some;
    for (const std::string& w : words) {
        if (w.starts_with(prefix)) some.push_back(w);
    }
    return some;
}

// The command letters, and the words of the commands with --help and
// --version, which are no rows of the table.
std::vector<std::string> letters() {
    std::vector<std::string> all;
    for (const app::command& c : app::commandtable()) {
        if (c.letter) all.emplace_back(1, c.letter);
    }
    return all;
}
std::vector<std::string> commandwords() {
    std::vector<std::string> all{"--help", "--version"};
    for (const app::command& c : app::commandtable()) {
        if (!c.word.empty()) all.emplace_back(c.word);
    }
    return all;
}

// The options, with a '=' where they take a value, and "--" after them.
std::vector<std::string> optionwords() {
    std::vector<std::string> all{"--"};
    for (const app::option& o : app::options())
        all.push_back("--" + std::string(o.name) + (o.value.empty() ? "" : "="));
    return all;
}

// What the option called name takes, as its row shows it: "little|big".
std::vector<std::string> valuesof(std::string_view name) {
    std::vector<std::string> all;
    for (const app::option& o : app::options()) {
        if (o.name != name) continue;
        for (std::size_t at = 0; at <= o.value.size();) {
            const std::size_t bar = std::min(o.value.find('|', at), o.value.size());
            all.emplace_back(o.value.substr(at, bar - at));
            at = bar + 1;
        }
    }
    return all;
}

std::vector<std::string> chips() {
    std::vector<std::string> all;
    for (const chip::geometry& g : chip::family) all.emplace_back(g.name);
    return all;
}

std::vector<std::string> reads() {
    std::vector<std::string> all;
    for (int n = 1; n <= whole::maxreads; ++n) all.push_back(std::to_string(n));
    return all;
}

// Completes the words (the last one being completed) in dir, as TAB does.
test::result complete(const std::string& dir, const std::string& words) {
    return test::shell("cd '" + dir + "' && bash '" EEPIO_COMPLETE "' '" EEPIO_COMPLETION "' eepio " + words + " 2>&1");
}

TEST(Completion, OffersCommandsFilesAndNothingForNumbers) {
    test::tempdir dir;
    test::writefile(dir.path("chip.bin"), "");
    test::writefile(dir.path("backup.bin"), "");
    test::writefile(dir.path("my image"), "");
    ASSERT_EQ(mkdir(dir.path("old").c_str(), 0755), 0);

    struct row {
        std::string words, offered;
    };
    const std::string files = "backup.bin\nchip.bin\nmy image\nold\n";
    std::vector<std::string> dashed = commandwords();
    for (const std::string& o : optionwords()) dashed.push_back(o);
    const row rows[] = {
        {"''", lines(letters())},
        {"l ''", files},
        {"load ''", files},  // the whole word
        {"save my", "my image\n"},
        {"sx ''", ""},  // no command
        {"list ''", ""},
        {"--restore ''", files},
        {"--restore chip.bin ''", ""},
        {"--backups ''", ""},
        {"--b", lines(starting(commandwords(), "--b"))},
        {"s ch", "chip.bin\n"},
        {"s my", "my image\n"},
        {"l chip.bin ''", ""},  // one file only
        {"r ''", ""},
        {"w 5 ''", ""},
        {"x ''", ""},
        {"--", lines(dashed)},
        {"--p", lines(starting(dashed, "--p"))},
        // the options before the command, and their values
        {"--o", lines(starting(optionwords(), "--o"))},
        {"--order=''", lines(valuesof("order"))},
        {"--order ''", lines(valuesof("order"))},
        {"-c 93c8", lines(starting(chips(), "93c8"))},
        {"--chip=93c4", lines(starting(chips(), "93c4"))},
        {"--trace=ch", "chip.bin\n"},
        {"-p sim:x ''", lines(letters())},
        {"--port=sim:x --chip=93c46 --pro", lines(starting(commandwords(), "--pro"))},
        {"-c 93c46 --verify ''", files},
        {"--order big s my", "my image\n"},
        {"-p sim:x r ''", ""},
        {"-- --p", lines(starting(commandwords(), "--p"))},
        {"-- s ch", "chip.bin\n"},
        {"--verify ''", files},
        {"--program my", "my image\n"},
        {"--program chip.bin ''", ""},
        {"--erase ''", ""},
        {"--probe ''", ""},
        {"--d", lines(starting(dashed, "--d"))},
        {"--format=''", lines(valuesof("format"))},
        {"--format i", lines(starting(valuesof("format"), "i"))},
        {"--reads=''", lines(reads())},
        {"--format=srec --reads 2 --no-backup s my", "my image\n"},
        {"--no-backup --reads=2 --pro", lines(starting(commandwords(), "--pro"))},
        {"--dump ''", ""},
        {"--e", lines(starting(commandwords(), "--e"))},
        {"--yes --e", lines(starting(commandwords(), "--e"))},
        {"--set ''", ""},
        {"--set 0x10=ab ''", ""},
        {"-- --y", ""},  // no option after --
        {"--bl", lines(starting(commandwords(), "--bl"))},
        {"--s", lines(starting(commandwords(), "--s"))},
        {"--order=big --reads=2 --su", lines(starting(commandwords(), "--su"))},
        {"--sum ''", ""},
    };
    for (const row& r : rows) {
        test::result got = complete(dir.path(""), r.words);
        ASSERT_NE(got.status, 2) << "bash-completion (Debian package bash-completion) must be installed: " << got.out;
        EXPECT_EQ(got.status, 0) << r.words << ": " << got.out;
        EXPECT_EQ(got.out, r.offered) << "eepio " << r.words;
    }
    // After each command: image files where it takes one, nothing where a
    // number goes or it takes nothing.
    for (const app::command& c : app::commandtable()) {
        const std::string word = app::spelling(c);
        const bool file = !c.params.empty() && c.params[0].kind == app::argkind::file;
        EXPECT_EQ(complete(dir.path(""), word + " ''").out, file ? files : "") << "eepio " << word;
    }
}

}  // namespace
