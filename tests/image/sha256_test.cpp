// The SHA-256 of --sum: the examples FIPS 180-4 gives, and every length
// across the padding's block boundaries against sha256sum.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "image/sha256.h"
#include "tests/support/program.h"

namespace {

std::string sum(const std::string& s) {
    return image::hex(image::sha256({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}));
}

TEST(Sha256, TheStandardsExamples) {
    struct row {
        std::string message, digest;
    };
    const row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 448 bits: the length no longer fits the block after the 1 bit.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 896 bits.
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const row& r : rows) EXPECT_EQ(sum(r.message), r.digest) << r.message.size() << " bytes";
}

// Lengths 0 to 200 (every place the padding can end in its block, one and
// two blocks of padding, and three whole blocks), bytes of every value,
// each against what sha256sum prints for the same file.
TEST(Sha256, EveryLengthAsSha256sumReckonsIt) {
    test::tempdir dir;
    std::vector<std::string> messages;
    for (std::size_t n = 0; n <= 200; ++n) {
        std::string m(n, '\0');
        for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<char>((i * 151 + n * 7) & 0xFF);
        char name[16];
        std::snprintf(name, sizeof name, "%03zu", n);
        test::writefile(dir.path(name), m);
        messages.push_back(m);
    }
    const test::result r = test::shell("cd '" + dir.path("") + "' && sha256sum [0-9][0-9][0-9]");
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::size_t n = 0;
    for (std::string digest, name; lines >> digest >> name; ++n) {
        ASSERT_LT(n, messages.size());
        EXPECT_EQ(std::stoul(name), n);
        EXPECT_EQ(sum(messages[n]), digest) << n << " bytes";
    }
    EXPECT_EQ(n, messages.size());
}

}  // namespace
