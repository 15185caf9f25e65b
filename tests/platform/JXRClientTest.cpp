#include "jxr/JXRClient.h"
#include "jxr/JXRProtocol.h"

#include "ImageWriters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <unistd.h>

namespace {

// This is the upper bound passed to every decode unless a test sets its own: 2^28 = 268435456.
constexpr uint64_t kLimit = 1ull << 28;
const std::string kTools = VELLUMAX_TOOLS_DIR;

// Decodes that must succeed get a generous timeout: on a machine loaded by a parallel test run a healthy
// helper (or stand-in) can take seconds to be scheduled, and a timeout there is a false failure.
constexpr std::chrono::milliseconds kGenerous(30000);

// Restores the helper lookup and the timeout when a test ends.
struct HelperScope {
    // Only the timeout is set on entry, and each test picks its own helper. The destructor clears
    // that choice and puts the timeout back to 10 s.
    explicit HelperScope(std::chrono::milliseconds timeout = kGenerous) { JXRSetTimeoutForTesting(timeout); }
    ~HelperScope()
    {
        JXRSetHelperPathForTesting(std::nullopt);
        JXRSetTimeoutForTesting(std::chrono::milliseconds(10000));
    }
};

JXRStatus Decode(const std::string& bytes, JXRDecodedImage& image, uint64_t limit = kLimit)
{
    return JXRDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), limit, image);
}

std::string Reply(JXRReplyHeader header, size_t samples)
{
    // The header is sent as its raw in-memory bytes, followed by filler bytes of 0x40, which the
    // good case expects back unchanged.
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.append(samples, '\x40');
    return bytes;
}

} // namespace

TEST(JxrDecode, HelperIsFoundInTheBuildTree)
{
    const std::string path = JXRHelperPath();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("vellumax-jxr-helper"), std::string::npos);
}

TEST(JxrDecode, ReplyValidation)
{
    // 3 x 2 pixels with 3 channels need exactly 18 samples, the count the first reply carries.
    const JXRReplyHeader good{kJXRReplyMagic, kJXRReplyVersion, 3, 2, 3, 150.0f, 75.0f};
    auto parse = [](const std::string& bytes, uint64_t limit = kLimit) {
        return JXRParseReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), limit);
    };
    auto image = parse(Reply(good, 18));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->channels, 3u);
    EXPECT_FLOAT_EQ(image->xResolution, 150.0f);
    EXPECT_FLOAT_EQ(image->yResolution, 75.0f);
    EXPECT_EQ(image->samples, std::vector<uint8_t>(18, 0x40));

    struct Case {
        const char* what;
        JXRReplyHeader header;
        size_t samples;
        uint64_t limit;
    };
    JXRReplyHeader badMagic = good;
    badMagic.magic = 0;
    JXRReplyHeader badVersion = good;
    badVersion.version = 2;
    JXRReplyHeader zeroWidth = good;
    zeroWidth.width = 0;
    JXRReplyHeader zeroHeight = good;
    zeroHeight.height = 0;
    JXRReplyHeader twoChannels = good;
    twoChannels.channels = 2;
    JXRReplyHeader fiveChannels = good;
    fiveChannels.channels = 5;
    JXRReplyHeader huge = good;
    // Here width x height x 3 exceeds 2^64, and the reply must still be refused with the limit at
    // UINT64_MAX.
    huge.width = 0xFFFFFFFFu;
    huge.height = 0xFFFFFFFFu;
    const Case cases[] = {
        {"short samples", good, 17, kLimit},
        {"extra samples", good, 19, kLimit},
        {"bad magic", badMagic, 18, kLimit},
        {"bad version", badVersion, 18, kLimit},
        {"width 0", zeroWidth, 0, kLimit},
        {"height 0", zeroHeight, 0, kLimit},
        {"two channels", twoChannels, 12, kLimit},
        {"five channels", fiveChannels, 30, kLimit},
        {"above the limit", good, 18, 5},
        {"overflowing size", huge, 18, UINT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(parse(Reply(c.header, c.samples), c.limit)) << c.what;
    // Ten zero bytes carry a zero magic, which the bad-magic case shows is refused; a null pointer
    // with length 0 must be refused too.
    EXPECT_FALSE(parse(std::string(10, '\0')));
    EXPECT_FALSE(JXRParseReply(nullptr, 0, kLimit));
}

TEST(JxrDecode, HelperFailures)
{
    HelperScope scope;
    const std::string fixture = MakeJxrFixture(kTools, "24bppRGB", 5, 4);
    ASSERT_FALSE(fixture.empty());
    JXRDecodedImage image;

    // A helper that aborts must become kFailed in this process.
    JXRSetHelperPathForTesting(kTools + "/jxr-helper-abort");
    EXPECT_EQ(Decode(fixture, image), JXRStatus::kFailed);

    JXRSetHelperPathForTesting(kTools + "/jxr-helper-hang");
    // With a 2 s timeout the hanging helper must be stopped, and the 8 s bound leaves room for a
    // loaded machine.
    JXRSetTimeoutForTesting(std::chrono::milliseconds(2000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Decode(fixture, image), JXRStatus::kFailed);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(8)) << "the hanging helper was not stopped at the timeout";
    // Restores the generous timeout before the decodes that must succeed.
    JXRSetTimeoutForTesting(kGenerous);

    JXRSetHelperPathForTesting(kTools + "/jxr-helper-lie");
    for (char lie : std::string("abcdefgh"))
        EXPECT_EQ(Decode(std::string(1, lie) + "rest", image, 1000), JXRStatus::kFailed) << lie;
    // The same stand-in tells the truth for any other first byte: the client takes that reply.
    ASSERT_EQ(Decode("z", image, 1000), JXRStatus::kOK);
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.samples.size(), 2u);

    // A helper path that does not exist must fail the decode.
    JXRSetHelperPathForTesting(kTools + "/no-such-helper");
    EXPECT_EQ(Decode(fixture, image), JXRStatus::kFailed);

    // Clearing the override goes back to the built helper, which decodes the 5x4 fixture.
    JXRSetHelperPathForTesting(std::nullopt);
    EXPECT_EQ(Decode(fixture, image), JXRStatus::kOK);
    EXPECT_EQ(image.width, 5u);
}

TEST(JxrDecode, HelperRefusesSizesAboveTheLimit)
{
    HelperScope scope;
    const std::string fixture = MakeJxrFixture(kTools, "8bppGray", 37, 21);
    ASSERT_FALSE(fixture.empty());
    JXRDecodedImage image;
    // 37 x 21 = 777, so a limit of 776 is refused and 777 is accepted: the limit is inclusive.
    EXPECT_EQ(Decode(fixture, image, 37 * 21 - 1), JXRStatus::kFailed);
    EXPECT_EQ(Decode(fixture, image, 37 * 21), JXRStatus::kOK);
    // Empty input, and a short prefix followed by plain text, must both fail.
    EXPECT_EQ(Decode("", image), JXRStatus::kFailed);
    EXPECT_EQ(Decode("II\xBC\x01 not a JPEG XR file", image), JXRStatus::kFailed);
}

// Damaged files end the helper, never this process: mutations of the fixtures (header bytes, codestream
// bytes, truncations; four of each kind per pixel format) decoded on four threads.
TEST(JxrDecode, MutationCorpus)
{
    // The 2 s timeout bounds how long a mutant that makes the helper hang can hold a thread.
    HelperScope scope(std::chrono::milliseconds(2000));
    const std::vector<std::string> formats = {
        "24bppRGB", "8bppGray", "32bppBGRA", "32bppCMYK", "48bppRGB", "16bppRGB565", "64bppRGBAHalf", "BlackWhite"};
    const std::vector<std::string> fixtures = MakeJxrFixtures(kTools, formats);
    for (size_t i = 0; i < formats.size(); ++i)
        ASSERT_FALSE(fixtures[i].empty()) << formats[i];
    // A fixed seed makes the same 96 mutants on every run, so a failure can be reproduced.
    std::mt19937 random(20261214);
    std::vector<std::string> mutants;
    // 96 = 3 kinds x 4 rounds x 8 formats.
    const int kMutants = 3 * 4 * 8; // every format meets every kind of damage four times
    for (int i = 0; i < kMutants; ++i) {
        // Fixture (i / 3) % 8 gets damage kind i % 3, so each run of three mutants shares one
        // fixture and the cycle repeats every 24. For example, i = 25 gives fixture 0 with
        // codestream damage.
        std::string bytes = fixtures[(i / 3) % fixtures.size()];
        switch (i % 3) {
        case 0: // header bytes
            for (int k = 0; k < 3; ++k)
                bytes[random() % std::min<size_t>(bytes.size(), 200)] = static_cast<char>(random());
            break;
        case 1: // codestream bytes
            for (int k = 0; k < 4; ++k)
                bytes[200 + random() % (bytes.size() - 200)] = static_cast<char>(random());
            break;
        default: // truncation
            // The new length is a random value below the size, so the file always loses at least
            // one byte and may become empty.
            bytes.resize(random() % bytes.size());
            break;
        }
        mutants.push_back(std::move(bytes));
    }
    std::atomic<size_t> next{0};
    std::atomic<int> decoded{0};
    std::atomic<int> refused{0};
    std::atomic<int> inconsistent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread claims indices from the shared counter, so every mutant is decoded
            // exactly once.
            for (size_t i = next++; i < mutants.size(); i = next++) {
                JXRDecodedImage image;
                const JXRStatus status = Decode(mutants[i], image);
                if (status == JXRStatus::kOK) {
                    ++decoded;
                    if (image.samples.size() != size_t(image.width) * image.height * image.channels)
                        ++inconsistent;
                } else {
                    ++refused;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Every mutant must come back with a status, each accepted image must hold width x height x
    // channels samples, and at least one mutant must be refused.
    EXPECT_EQ(decoded + refused, kMutants);
    EXPECT_EQ(inconsistent, 0);
    EXPECT_GT(refused, 0);
}
