#pragma once

// The conversation between the JPEG XR client and vellumax-jxr-helper.
//
// The client starts `vellumax-jxr-helper MAX_PIXELS` with the JPEG XR file as standard input (a memfd), the
// reply descriptor as fd 3, standard output and error on /dev/null and an empty environment. The helper
// writes a JXRReplyHeader followed by width x height x channels samples (8 bits each, row after row, no
// alpha) to fd 3 and exits with status 0; any other outcome means "no image". The client trusts nothing in
// the reply until it has checked it (JXRParseReply).

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kJXRReplyMagic = 0x5258584Au; // "JXXR" little-endian
inline constexpr uint32_t kJXRReplyVersion = 1;
inline constexpr int kJXRReplyFd = 3;

// Exit statuses of the helper.
enum JXRHelperStatus : int {
    kJXRHelperOK = 0,
    kJXRHelperUsage = 2, // bad command line
    kJXRHelperDecode = 3, // jxrlib refused the file or failed while decoding
    kJXRHelperFormat = 4, // a pixel format we do not convert (YCC, unconvertible)
    kJXRHelperTooLarge = 5, // width x height above the pixel limit, or a size of 0
    kJXRHelperIO = 6, // reading the input or writing the reply failed
};

struct JXRReplyHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t width;
    uint32_t height;
    uint32_t channels; // colour channels: 1 gray, 3 RGB, 4 CMYK
    float xResolution; // dots per inch as the container gives them
    float yResolution;
};
static_assert(sizeof(JXRReplyHeader) == 28, "the reply header has no padding");
