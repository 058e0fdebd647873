// --help against the command table, the option table and the roads, so
// that none can grow a row --help does not show, and against a fixture.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/options.h"
#include "app/start.h"
#include "roads/roads.h"
#include "tests/support/program.h"

namespace {

std::vector<std::string> linesof(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) all.push_back(l);
    return all;
}

// The line that begins, after its indent, with start; "" for none.
std::string linewith(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& l : lines) {
        if (l.starts_with(std::string("  ").append(start).append(" "))) return l;
    }
    return "";
}

TEST(Help, ListsEveryCommandOptionVariableAndExitStatus) {
    const std::string text = app::help();
    const std::vector<std::string> lines = linesof(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_FALSE(lines.front().empty()) << "no blank first line";
    EXPECT_EQ(text.find('\t'), std::string::npos) << "no tab";
    EXPECT_TRUE(text.ends_with("\n"));
    for (const std::string& l : lines) {
        EXPECT_LE(l.size(), 79U) << l;
        EXPECT_FALSE(l.ends_with(" ")) << '"' << l << '"';
    }
    for (const app::command& c : app::commandtable()) {
        const std::string word = app::spelling(c);
        const std::string params = app::argnames(c.params);
        const std::string l = linewith(lines, params.empty() ? word : word + " " + params);
        EXPECT_NE(l, "") << word << " is not listed:\n" << text;
        EXPECT_NE(l.find(c.help), std::string::npos) << l;
        if (!std::ranges::equal(c.params8, c.params)) {
            EXPECT_NE(linewith(lines, word + " " + app::argnames(c.params8)), "") << word << " with 8-bit cells";
        }
    }
    EXPECT_NE(linewith(lines, "--help, -h"), "");
    EXPECT_NE(linewith(lines, "--version"), "");
    EXPECT_NE(linewith(lines, "--"), "");
    // Each option's row names it and holds its line of help; the column
    // they are laid out in is the fixture's.
    for (const app::option& o : app::options()) {
        const std::string name = std::string("--").append(o.name);
        bool listed = false;
        for (const std::string& l : lines)
            listed = listed || (l.find(name) != std::string::npos && l.find(o.help) != std::string::npos);
        EXPECT_TRUE(listed) << name << " is not listed:\n" << text;
        if (o.variable.empty()) continue;
        const std::string v = linewith(lines, std::string(o.variable));
        EXPECT_NE(v.find(std::string("as ").append(name)), std::string::npos) << o.variable << ":\n" << text;
    }
    // Every road's word begins a line of the ports.
    const std::size_t ports = text.find("\nPorts (");
    ASSERT_NE(ports, std::string::npos) << text;
    const std::vector<std::string> below = linesof(text.substr(ports + 1));
    for (const roads::road* r : roads::all()) {
        const std::string word(r->word.empty() ? "/dev/parportN" : r->word);
        bool listed = false;
        for (const std::string& l : below) {
            if (l.empty()) break;
            listed = listed || l.starts_with("  " + word);
        }
        EXPECT_TRUE(listed) << word << " is not among the ports:\n" << text;
    }
    // Each exit status on a line of its own.
    for (const char* status : {"0 ", "1 ", "2 ", "128+N "}) {
        int found = 0;
        for (const std::string& l : lines) found += l.starts_with(std::string("  ") + status);
        EXPECT_EQ(found, 1) << status;
    }
    EXPECT_TRUE(text.ends_with("The manual tells more: man eepio (from a build: man -l build/eepio.1)\n")) << text;
}

// The text as a reader sees it, written out once in tests/app/help.txt: a
// change of the layout or of a line shows in the fixture's diff.
TEST(Help, TheProgramPrintsTheFixtureOnStandardOutput) {
    const std::string fixture = test::readfile(std::string(EEPIO_TESTS) + "/app/help.txt");
    ASSERT_NE(fixture, "");
    for (const char* word : {"--help", "-h"}) {
        test::result r = test::run({word}, {{"EEPIO_PORT", "nonsense"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, fixture);
        EXPECT_EQ(r.err, "");
    }
}

// An option is read by its row's name: a name that is no row's (a typo in
// the code that reads it) is a fault of the program, never an option left
// unset.
TEST(Options, AreReadByTheNameOfTheirRow) {
    const app::parsed none;
    for (const app::option& o : app::options()) EXPECT_NO_THROW(app::valueof(none, o.name)) << o.name;
    EXPECT_THROW(app::valueof(none, "fromat"), std::logic_error);
    EXPECT_THROW(app::valueof(none, "--format"), std::logic_error);
}

}  // namespace
