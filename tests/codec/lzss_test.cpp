#include <gtest/gtest.h>

#include "codec/zq_lzss.h"
#include "support/bytes.h"

using namespace testutil;

TEST(Lzss, WorkedExamplesCompressExactly)
{
    struct Case {
        const char* name;
        bytes input;
        const char* hex;
    } cases[] = {
        {"empty", {}, "00 00 00"},
        {"one byte", from_string("A"), "A0 80 00 00"},
        {"abcabcabc", from_string("abcabcabc"), "B0 D8 AC 60 00 98 00 00"},
        {"aaaa overlapping", from_string("aaaa"), "B0 80 02 00 00 00"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_hex(lz(c.input)), to_hex(from_hex(c.hex)));
        EXPECT_EQ(unlz(lz(c.input), static_cast<std::uint32_t>(c.input.size())), c.input);
    }
    EXPECT_EQ(lz(bytes(40, 0)).size(), 11u);
}
