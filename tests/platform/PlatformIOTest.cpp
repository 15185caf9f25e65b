/*
 * Tests PlatformWriteAll and PlatformReadAll against scripted read and write functions that replay
 * one list of steps per case, first for writing and then again for reading. Each step moves at
 * most its count or fails with its errno, and once the list runs out a call moves everything
 * asked.
 */
#include "PlatformIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A scripted read(2)/write(2): each step is a count to move (at most what is asked), or -1 with an errno.
struct Step {
    ssize_t count;
    int error = 0;
};
std::vector<Step> gSteps;
size_t gNext = 0;
std::string gWritten;
const char* gSource = "0123456789";
size_t gSourceAt = 0;

ssize_t Scripted(size_t count)
{
    // So the "one call" case, with no steps, moves all ten bytes in its first call.
    if (gNext >= gSteps.size())
        return static_cast<ssize_t>(count); // past the script: everything at once
    const Step step = gSteps[gNext++];
    if (step.count < 0) {
        errno = step.error;
        return -1;
    }
    // Clamped to what is asked: in "short counts", 3, 1 and 4 move eight bytes and the last two
    // come from past the script.
    return std::min<ssize_t>(step.count, static_cast<ssize_t>(count));
}

ssize_t ScriptedWrite(int, const void* buffer, size_t count)
{
    const ssize_t n = Scripted(count);
    if (n > 0)
        gWritten.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
    return n;
}

ssize_t ScriptedRead(int, void* buffer, size_t count)
{
    const ssize_t n = Scripted(count);
    if (n > 0) {
        // The source moves on with gSourceAt, so a read copies the next bytes of the same ten.
        std::memcpy(buffer, gSource + gSourceAt, static_cast<size_t>(n));
        gSourceAt += static_cast<size_t>(n);
    }
    return n;
}

TEST(PlatformIO, WholeBuffersThroughShortCountsAndInterruptions)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        PlatformIOResult result;
        int error;
    };
    const Case cases[] = {
        {"one call", {}, PlatformIOResult::kDone, 0},
        {"short counts", {{3}, {1}, {4}}, PlatformIOResult::kDone, 0},
        {"interrupted twice", {{-1, EINTR}, {5}, {-1, EINTR}}, PlatformIOResult::kDone, 0},
        {"nothing moved", {{4}, {0}}, PlatformIOResult::kShortCount, 0},
        {"failure keeps errno", {{2}, {-1, ENOSPC}}, PlatformIOResult::kFailed, ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gSteps = c.steps;
        gNext = 0;
        gWritten.clear();
        // Cleared so that a kFailed case sees only the errno its script set.
        errno = 0;
        EXPECT_EQ(PlatformWriteAll(-1, "0123456789", 10, &ScriptedWrite), c.result);
        if (c.result == PlatformIOResult::kDone) {
            EXPECT_EQ(gWritten, "0123456789");
        }
        if (c.result == PlatformIOResult::kFailed) {
            EXPECT_EQ(errno, c.error);
        }

        // The same steps replay for reading; only the position and source are reset.
        gNext = 0;
        gSourceAt = 0;
        // Eleven zeroed bytes leave a terminator after the ten read, for EXPECT_STREQ.
        char buffer[11] = {};
        errno = 0;
        EXPECT_EQ(PlatformReadAll(-1, buffer, 10, &ScriptedRead), c.result);
        if (c.result == PlatformIOResult::kDone) {
            EXPECT_STREQ(buffer, "0123456789");
        }
        if (c.result == PlatformIOResult::kFailed) {
            EXPECT_EQ(errno, c.error);
        }
    }
}

} // namespace
