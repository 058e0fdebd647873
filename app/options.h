#pragma once
// The options before the command word, one row each in options(): the
// long and short spellings, the value it takes, the variable it stands for
// (whose value is the default), and its line in --help. Adding an option is
// one row, and the code that reads it with valueof().

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct option {
    std::string_view name;      // the long form without its dashes: --name=VALUE
    char letter;                // the short form -LETTER VALUE, or 0 for none
    std::string_view value;     // what VALUE is called in --help, or "" for an option that takes none
    std::string_view variable;  // the environment variable it stands for, or ""
    std::string_view help;      // what it does, for --help
    std::string_view unset;     // what holds when neither is given, for --help
};

// Every option, in the order --help lists them.
std::span<const option> options();

// A command line taken apart: the options given, then the command word
// (argv[at]) and its arguments (argv[at + 1] on).
struct parsed {
    std::vector<std::pair<const option*, std::string>> given;  // each option once, with its value
    int at = 0;  // argv index of the command word; argc when there is none
};

// Reads the options from argv[1] on, up to the first word that is no option
// (the command) or after "--". --NAME=VALUE and --NAME VALUE, -L VALUE and
// -LVALUE. Returns the line that refuses an option that is unknown, given
// twice (in either form), or without its value, or nothing when all are
// good. A word starting with "--" that holds no '=' and names no option is
// the command word, for the command table to judge.
std::optional<std::string> parse(int argc, char** argv, parsed& p);

// A setting as the command line and the environment give it: the option's
// value where it was given (valueof), else the variable's where it is set and not
// empty, else nothing. from is how a refusal names where it came from
// ("--chip=93c99", "EEPIO_CHIP=93c99").
struct setting {
    std::optional<std::string> value;
    std::string from;
};
// name is the option's row's (table[]'s name, "format"); any other throws
// std::logic_error, so that a name the code misspells fails every command
// that reads it instead of leaving the option unset.
setting valueof(const parsed& p, std::string_view name);

// The option called name (long form), nullptr for none.
const option* findoption(std::string_view name);

}  // namespace app
