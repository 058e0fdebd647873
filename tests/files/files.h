#pragma once
// The fixture of the tests of the files a command touches: a folder of the
// test's own and a simulated chip's file in it, holding two halves that
// differ.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/program.h"

namespace test {

struct files : testing::Test {
    tempdir dir;
    std::string chip = dir.path("chip.bin");
    std::string cells = std::string(256, '\x12') + std::string(256, '\x34');
    files() { writefile(chip, cells); }
    std::map<std::string, std::string> sim(const std::string& options = "") const {
        return {{"EEPIO_PORT", "sim" + options + ":" + chip}};
    }
};

}  // namespace test
