#pragma once

// Decodes JPEG XR files through vellumax-jxr-helper, a separate process, so that a file which crashes,
// hangs or exhausts jxrlib ends only that process. Thread-safe: each call runs its own helper.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct JXRDecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0; // colour channels: 1 gray, 3 RGB, 4 CMYK; no alpha
    float xResolution = 0; // as the container gives it; may be 0, negative or not finite
    float yResolution = 0;
    std::vector<uint8_t> samples; // width x height x channels, row after row
};

enum class JXRStatus {
    kOK,
    kNoTemporaryFile, // no memfd could be made for the input
    kShortWrite, // the input memfd took fewer bytes than given
    kFailed, // no helper, the helper failed, crashed, timed out or replied nonsense
};

// Runs the helper on `bytes`; images with more than `maxPixels` pixels are refused (by the helper, and
// again here).
JXRStatus JXRDecode(const uint8_t* bytes, size_t length, uint64_t maxPixels, JXRDecodedImage& result);

// Checks a helper reply (header and samples) and copies it out; nullopt unless every field agrees with
// the others, with the limit and with the reply's length.
std::optional<JXRDecodedImage> JXRParseReply(const uint8_t* reply, size_t length, uint64_t maxPixels);

// The helper program: <exe>/../libexec/vellumax/, then beside the executable, then the build tree's
// libexec folder; empty when none exists.
std::string JXRHelperPath();

#ifdef VELLUMAX_TEST_HOOKS
// Test hooks: replace the helper program (nullopt restores the lookup) and the time a helper may run
// (10 s of wall-clock time restores the default).
void JXRSetHelperPathForTesting(std::optional<std::string> path);
void JXRSetTimeoutForTesting(std::chrono::milliseconds timeout);
#endif
