/*
 * Makes a thousand UUID strings and checks, for each one, its length, where the dashes fall,
 * upper-case hex digits, the version and variant characters, and that none repeats.
 */
#include "PlatformUUID.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Random (version 4, variant 10) UUIDs in the 8-4-4-4-12 form, upper case, none repeated.
TEST(PlatformUUID, RandomVersionFourInUpperCase)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = PlatformNewUUIDString();
        ASSERT_EQ(uuid.size(), 36u) << uuid;
        for (size_t at = 0; at < uuid.size(); ++at) {
            const char c = uuid[at];
            if (at == 8 || at == 13 || at == 18 || at == 23)
                EXPECT_EQ(c, '-') << uuid;
            else
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << uuid;
        }
        EXPECT_EQ(uuid[14], '4') << uuid;
        // The variant bits 10 sit at the top of the digit at index 19, so that digit is 8, 9, A or
        // B.
        EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
        EXPECT_TRUE(seen.insert(uuid).second) << uuid;
    }
}
