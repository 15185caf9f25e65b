/*
 * Drives one zlib inflate stream over pieces given one at a time and hands out each call's output
 * from a fixed buffer. Give points the stream at a piece and starts zlib on the first non-empty
 * one. Next and Finish both go through Inflate, which loops until output appears, the piece is
 * spent or the stream is over. Once `over` is set, every call returns the stored `last` step, and
 * after Finish, Give is ignored.
 */
#include "PlatformInflate.h"

#include <cstring>
#include <vector>

#include <zlib.h>

struct PlatformInflater::State {
    z_stream stream{};
    bool started = false;
    // Starts true, so a Next before any Give returns NeedInput.
    bool spent = true; // the piece (or the finish) is inflated to its end
    bool finishing = false;
    bool over = false; // Ended or Failed was given
    Step last = Step::Ended;
    std::vector<uint8_t> output = std::vector<uint8_t>(kPlatformInflateOutputBytes);
};

PlatformInflater::PlatformInflater() : state_(std::make_unique<State>()) {}

PlatformInflater::~PlatformInflater()
{
    if (state_->started) {
        inflateEnd(&state_->stream);
    }
}

void PlatformInflater::Give(const uint8_t* bytes, size_t length)
{
    State& s = *state_;
    // An empty piece changes nothing, and Next keeps reporting NeedInput.
    if (s.over || s.finishing || length == 0) {
        return;
    }
    if (!s.started) {
        if (inflateInit(&s.stream) != Z_OK) {
            s.over = true;
            s.last = Step::Failed;
            return;
        }
        s.started = true;
    }
    s.stream.next_in = const_cast<Bytef*>(bytes);
    s.stream.avail_in = static_cast<uInt>(length);
    s.spent = false;
}

PlatformInflater::Step PlatformInflater::Next(const uint8_t** bytes, size_t* length)
{
    return Inflate(Z_SYNC_FLUSH, bytes, length);
}

PlatformInflater::Step PlatformInflater::Finish(const uint8_t** bytes, size_t* length)
{
    State& s = *state_;
    if (!s.over && !s.finishing) {
        s.finishing = true;
        if (!s.started) {
            s.over = true; // nothing was given: nothing to finish
            s.last = Step::Ended;
        } else {
            // Clearing the input and `spent` makes Inflate run inflate with Z_FINISH again, to
            // drain whatever zlib still holds.
            s.stream.next_in = nullptr;
            s.stream.avail_in = 0;
            s.spent = false;
        }
    }
    return Inflate(Z_FINISH, bytes, length);
}

PlatformInflater::Step PlatformInflater::Inflate(int flush, const uint8_t** bytes, size_t* length)
{
    State& s = *state_;
    *bytes = nullptr;
    *length = 0;
    while (!s.over) {
        if (s.spent) {
            if (!s.finishing) {
                return Step::NeedInput;
            }
            s.over = true;
            s.last = Step::Ended;
            break;
        }
        s.stream.next_out = s.output.data();
        s.stream.avail_out = static_cast<uInt>(s.output.size());
        int result = inflate(&s.stream, flush);
        // A wrong checksum after the data is taken as its end.
        if (result != Z_OK && s.stream.msg != nullptr && std::strcmp(s.stream.msg, "incorrect data check") == 0) {
            result = Z_STREAM_END;
        }
        // Z_BUF_ERROR means neither input nor output could move. The next pass returns NeedInput,
        // or Ended once finishing.
        if (result == Z_BUF_ERROR) {
            s.spent = true; // no progress is possible with this piece
            continue;
        }
        if (result != Z_OK && result != Z_STREAM_END) {
            s.over = true;
            s.last = Step::Failed;
            break;
        }
        // Input used up with room left in the buffer means zlib has flushed everything this piece
        // gives. A full buffer may hide more, so the piece is not yet spent.
        if (result == Z_STREAM_END || (s.stream.avail_in == 0 && s.stream.avail_out > 0)) {
            s.spent = true;
        }
        // Example: with 65536 bytes of room and 1536 left in avail_out, made is 64000.
        const size_t made = s.output.size() - s.stream.avail_out;
        if (made > 0) {
            *bytes = s.output.data();
            *length = made;
            return Step::Output;
        }
    }
    return s.last;
}
