/*
 * Checks that XError keeps its code when caught as std::exception, and pins the largest part size
 * (512 × 1024 × 1024 bytes).
 */
#include "XError.h"
#include "XLimits.h"

#include <gtest/gtest.h>

TEST(XError, CarriesItsCodeThroughACatchOfTheStandardBase)
{
    try {
        throw XError(-111);
    } catch (const std::exception& e) {
        const auto* error = dynamic_cast<const XError*>(&e);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, -111);
    }
}

TEST(XLimits, LargestPartIs512MiB)
{
    EXPECT_EQ(XLimits::kMaxPartSize, 536870912u);
}
