/*
 * Holds the table of options, reads them from the command line and looks up their settings.
 * parse() walks the words before the command, matches each to a row of the table and stores the
 * row with its value in parsed; valueof() later searches those pairs, then the row's environment
 * variable. A row is known by its address in the one static table, so the long and the short
 * spelling of an option count as the same.
 */
#include "app/options.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "app/commands.h"
#include "app/near.h"

namespace app {
namespace {

// In the order --help lists them.
constexpr option table[] = {
    {"port", 'p', "PORT", "EEPIO_PORT", "the cable to the chip (Ports below)", "the port at 0x378, or a CH341A"},
    {"chip", 'c', "CHIP", "EEPIO_CHIP", "the chip: 93c46 to 93c86 (x8: 8-bit) or as printed", "93c66"},
    {"order", 0, "little|big", "EEPIO_ORDER", "an image's words low (little) or high byte first", "little"},
    {"trace", 0, "FILE", "EEPIO_TRACE", "write a waveform of every tick to FILE", "no trace"},
    {"format", 0, "raw|ihex|srec", "", "an image as raw bytes, Intel HEX or S-record", "s writes raw bytes"},
    {"reads", 0, "N", "", "read the whole chip N times (1 to 9), all alike", "1"},
    {"no-backup", 0, "", "", "keep no backup of the chip before writing to it", "a backup"},
    {"yes", 0, "", "", "--edit writes the edit without asking first", "it asks on a terminal"},
};

std::string spelled(const option& o) {
    std::string s = std::string("--").append(o.name);
    if (!o.value.empty()) s += std::string("=").append(o.value);
    return s;
}

// The names get their dashes for the message only, as nearest() ignores them when it compares:
// --prot brings up --port.
std::string unknown(std::string_view typed) {
    std::vector<std::string> names;
    for (const option& o : table) names.push_back(std::string("--").append(o.name));
    const std::vector<std::string> close = nearest(typed, names);
    return std::string("unknown option ").append(typed) +
           (close.empty() ? "" : " (did you mean " + either(close) + "?)") + "; eepio --help lists them";
}

}  // namespace

std::span<const option> options() { return table; }

const option* findoption(std::string_view name) {
    for (const option& o : table) {
        if (o.name == name) return &o;
    }
    return nullptr;
}

std::optional<std::string> parse(int argc, char** argv, parsed& p) {
    // Each turn of the loop settles the row o, the value if it stands in the same word, and as,
    // the spelling a refusal quotes. at is set only on success, so after a refusal p is not a full
    // reading of the line.
    p = {};
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") {
            ++i;
            break;
        }
        const option* o = nullptr;
        std::optional<std::string> value;  // given in the same word
        std::string as;                    // how a refusal names it
        if (word.starts_with("--")) {
            const std::size_t eq = word.find('=');
            // The count eq - 2 leaves out the two dashes: in --port=x the = is at 6, so the name
            // is the 4 letters port.
            const std::string_view name =
                word.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
            o = findoption(name);
            // A word that names no option is the command, unless it gives a
            // value as only an option does.
            if (!o && eq != std::string_view::npos) {
                const std::string_view before = word.substr(0, eq);
                std::string use;
                // --help=x comes here: it names no option, but the part before = is a command, so
                // the refusal shows how to use that instead of calling it unknown.
                if (before == "--help" || before == "--version") use = before;
                for (const app::command& c : commandtable()) {
                    if (before == c.word)
                        use = std::string(c.word).append(c.params.empty() ? "" : " ").append(argnames(c.params));
                }
                if (!use.empty())
                    return std::string(word)
                        .append(": a command takes no value after = (use eepio ")
                        .append(use)
                        .append(")");
                return unknown(before);
            }
            if (!o) break;
            if (eq != std::string_view::npos) value = std::string(word.substr(eq + 1));
            as = std::string("--").append(name);
        } else if (word.size() >= 2 && word[0] == '-') {
            for (const option& row : table) {
                if (row.letter && row.letter == word[1]) o = &row;
            }
            // A letter that no row has makes the word the command, as happens to a long word
            // without =.
            if (!o) break;
            // -c=93c46 is the long form's = on the short one; as a value
            // it is a chip, a road or a file that begins with =, which none
            // does.
            if (word.size() > 2 && word[2] == '=')
                return std::string("option ").append(word.substr(0, 2)) + " takes its value without = (" +
                       std::string(word.substr(0, 2)) + " " + std::string(o->value) + ", or " + spelled(*o) + ")";
            // The value is run on to the letter: -c93c46 gives 93c46.
            if (word.size() > 2) value = std::string(word.substr(2));
            as = word.substr(0, 2);
        } else {
            break;
        }
        // Rows are compared, not spellings, so -c 93c46 --chip=93c56 is refused too.
        for (const auto& [seen, v] : p.given) {
            if (seen == o) return "option " + as + " given twice (" + spelled(*o) + " once, before the command)";
        }
        if (o->value.empty()) {
            if (value) return "option " + as + " takes no value (" + spelled(*o) + ")";
            p.given.emplace_back(o, "");
            continue;
        }
        // The next word is the value, unless it is an option itself: a
        // value left out is not made of the option after it.
        if (!value && i + 1 < argc) {
            const std::string_view next = argv[i + 1];
            // A lone - is one character long and so passes as a value.
            if (next.size() >= 2 && next[0] == '-') {
                std::string line =
                    "option " + as + " needs a value, and " + std::string(next) + " is an option (" + spelled(*o);
                if (o->letter) line.append(", or -").append(1, o->letter).append(" ").append(o->value);
                // A file's name may begin with a dash: ./ keeps it a name.
                if (o->value == "FILE")
                    line.append("; a file named ")
                        .append(next)
                        .append(" is --")
                        .append(o->name)
                        .append("=./")
                        .append(next);
                return line + ")";
            }
            // Stepping i past the value keeps the next turn from taking it for the command.
            value = argv[++i];
        }
        // There is no value when the option is the last word, and an empty one after --port= or
        // from an empty argument.
        if (!value || value->empty()) {
            std::string line = "option " + as + " needs a value (" + spelled(*o);
            if (o->letter) line.append(", or -").append(1, o->letter).append(" ").append(o->value);
            return line + ")";
        }
        p.given.emplace_back(o, *value);
    }
    // The loop stops on the command word, or on the word after --; when neither is there, i equals
    // argc.
    p.at = i;
    return std::nullopt;
}

setting valueof(const parsed& p, std::string_view name) {
    const option* o = findoption(name);
    if (!o) throw std::logic_error("app::valueof: no option is called " + std::string(name));
    for (const auto& [seen, v] : p.given) {
        // The source is given in the long form even where the short one was typed: -c 93c99 is
        // reported as --chip=93c99.
        if (seen == o) return {v, std::string("--").append(name) + "=" + v};
    }
    if (!o->variable.empty()) {
        const std::string var(o->variable);
        // The text is copied into a string at once, since what getenv() points to may change when
        // the environment does.
        if (const char* v = std::getenv(var.c_str()); v && *v) return {std::string(v), var + "=" + v};
    }
    return {std::nullopt, {}};
}

}  // namespace app
