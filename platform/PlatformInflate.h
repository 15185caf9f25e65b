#pragma once

// zlib data (RFC 1950) inflated in steps, the way a PDF reader's Flate decoder takes it: the encoded data comes in
// pieces, each piece is inflated to its end with sync flushes into an output buffer of kPlatformInflateOutputBytes,
// and a step's output is handed on only when its inflate call succeeded (a call that meets damaged data drops
// what it made). A failed checksum at the end counts as the data's end, as PDF readers take it.

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr size_t kPlatformInflateOutputBytes = 65536;

class PlatformInflater {
public:
    PlatformInflater();
    ~PlatformInflater();
    PlatformInflater(const PlatformInflater&) = delete;
    PlatformInflater& operator=(const PlatformInflater&) = delete;

    enum class Step {
        Output, // `bytes` and `length` hold what one inflate call made (valid until the next call)
        NeedInput, // the piece is inflated to its end: give the next one, or Finish()
        Ended, // the data's end: nothing more comes
        Failed, // damaged data (or no memory for zlib): nothing more comes
    };

    // The next piece of encoded data; it is not copied and must live until Next() asks for more.
    void Give(const uint8_t* bytes, size_t length);
    // The next step over the given piece.
    Step Next(const uint8_t** bytes, size_t* length);
    // The encoded data ended: the steps that finish it (Output, then Ended or Failed).
    Step Finish(const uint8_t** bytes, size_t* length);

private:
    struct State;
    Step Inflate(int flush, const uint8_t** bytes, size_t* length);
    std::unique_ptr<State> state_;
};
