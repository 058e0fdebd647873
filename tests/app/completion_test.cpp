// The bash completion as installed: loaded into bash with bash-completion,
// it offers the options before the command and their values, the four
// command letters and the exact words, image files after s, l, --verify,
// --program and --restore, and nothing where a number goes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/program.h"

namespace {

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
    const row rows[] = {
        {"''", "l\nr\ns\nw\n"},
        {"l ''", "backup.bin\nchip.bin\nmy image\nold\n"},
        {"load ''", "backup.bin\nchip.bin\nmy image\nold\n"},  // the whole word
        {"save my", "my image\n"},
        {"sx ''", ""},  // no command
        {"list ''", ""},
        {"--restore ''", "backup.bin\nchip.bin\nmy image\nold\n"},
        {"--restore chip.bin ''", ""},
        {"--backups ''", ""},
        {"--b", "--backups\n--blank\n"},
        {"s ch", "chip.bin\n"},
        {"s my", "my image\n"},
        {"l chip.bin ''", ""},  // one file only
        {"r ''", ""},
        {"w 5 ''", ""},
        {"x ''", ""},
        {"--",
         "--\n--backups\n--blank\n--chip=\n--dump\n--edit\n--erase\n--format=\n--help\n--no-backup\n--order=\n"
         "--port=\n--probe\n--program\n--reads=\n--restore\n--set\n--sum\n--trace=\n--verify\n--version\n--yes\n"},
        {"--p", "--port=\n--probe\n--program\n"},
        // the options before the command, and their values
        {"--o", "--order=\n"},
        {"--order=''", "big\nlittle\n"},
        {"--order ''", "big\nlittle\n"},
        {"-c 93c8", "93c86\n93c86x8\n"},
        {"--chip=93c4", "93c46\n93c46x8\n"},
        {"--trace=ch", "chip.bin\n"},
        {"-p sim:x ''", "l\nr\ns\nw\n"},
        {"--port=sim:x --chip=93c46 --pro", "--probe\n--program\n"},
        {"-c 93c46 --verify ''", "backup.bin\nchip.bin\nmy image\nold\n"},
        {"--order big s my", "my image\n"},
        {"-p sim:x r ''", ""},
        {"-- --p", "--probe\n--program\n"},
        {"-- s ch", "chip.bin\n"},
        {"--verify ''", "backup.bin\nchip.bin\nmy image\nold\n"},
        {"--program my", "my image\n"},
        {"--program chip.bin ''", ""},
        {"--erase ''", ""},
        {"--probe ''", ""},
        {"--d", "--dump\n"},
        {"--format=''", "ihex\nraw\nsrec\n"},
        {"--format i", "ihex\n"},
        {"--reads=''", "1\n2\n3\n4\n5\n6\n7\n8\n9\n"},
        {"--format=srec --reads 2 --no-backup s my", "my image\n"},
        {"--no-backup --reads=2 --pro", "--probe\n--program\n"},
        {"--dump ''", ""},
        {"--e", "--edit\n--erase\n"},
        {"--yes --e", "--edit\n--erase\n"},
        {"--set ''", ""},
        {"--set 0x10=ab ''", ""},
        {"-- --y", ""},  // no option after --
        {"--bl", "--blank\n"},
        {"--s", "--set\n--sum\n"},
        {"--order=big --reads=2 --su", "--sum\n"},
        {"--sum ''", ""},
    };
    for (const row& r : rows) {
        test::result got = complete(dir.path(""), r.words);
        ASSERT_NE(got.status, 2) << "bash-completion (Debian package bash-completion) must be installed: " << got.out;
        EXPECT_EQ(got.status, 0) << r.words << ": " << got.out;
        EXPECT_EQ(got.out, r.offered) << "eepio " << r.words;
    }
}

}  // namespace
