#pragma once
// The front end run in the test's own process, on a seam the test holds:
// its exit status and what it wrote on standard error.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/start.h"
#include "app/stop.h"
#include "bus/seam.h"
#include "sim/eeprom.h"
#include "tests/support/program.h"

namespace test {

struct outcome {
    int status = 0;
    std::string err;
    std::string backup;  // the backup that --program or --erase named, its line taken out of err
};

// eepio with args, through open; argv ends with a null as main's does.
inline outcome start(std::vector<std::string> args, const app::opener& open) {
    args.insert(args.begin(), "eepio");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    app::stopsignal = 0;
    // The backups go into the tests' own folder unless a test names one.
    ::setenv("XDG_STATE_HOME", statehome().c_str(), 0);
    testing::internal::CaptureStderr();
    const int status = app::start(static_cast<int>(argv.size()) - 1, argv.data(), open);
    app::stopsignal = 0;  // a stop asked for stays with this command, not the tests after it
    outcome o{status, testing::internal::GetCapturedStderr(), ""};
    o.backup = takebackup(o.err);
    return o;
}

// The simulated chip, one tick at a time, keeping every tick's lines.
struct portchip : bus::tickseam {
    sim::eeprom c;
    std::vector<std::uint8_t> seen;
    explicit portchip(const sim::config& conf) : c(conf) {}
    void out(std::uint8_t w) override {
        c.out(w);
        seen.push_back(w);
    }
    std::uint8_t in() override { return c.in(); }
};

// An opener that lends the seam s, which outlives the command.
template <class S>
app::opener borrow(S& s) {
    return [&s] {
        struct borrowed : bus::seam {
            S& s;
            explicit borrowed(S& x) : s(x) {}
            void carry(bus::tickrun& r) override { s.carry(r); }
            int pollsperrun() const override { return s.pollsperrun(); }
            std::int64_t clockns() const override { return s.clockns(); }
            void finish() override { s.finish(); }
            std::string name() const override { return s.name(); }
        };
        return std::make_unique<borrowed>(s);
    };
}

}  // namespace test
