#pragma once

#include <cstddef>
#include <cstdint>

struct z_stream_s; // zlib's z_stream (zlib.h), kept out of this header

// cairo compresses every stream of a PDF (page content, image samples and masks, fonts) with zlib's deflate
// at its default level, sixteen kilobytes at a time, and offers no say in it: on image-heavy documents that
// is the largest single cost of writing the PDF. This unit stands in for zlib's deflateInit_, deflate and
// deflateEnd in the whole program (an executable's definitions come before any library's). Once switched on
// (PlatformPdfSurface.h: by the first PDF surface, with the releases it was measured on), a stream that cairo
// itself opens with deflateInit (the caller's return address lies in libcairo's code) is gathered whole and
// compressed in one call by libdeflate: at zlib's default level (cairo's) by libdeflate's level 4, three to
// four times faster than zlib and within about one percent of its size; at a level given by number by
// libdeflate at that level. What the caller reads back is an ordinary zlib stream. Every other stream, cairo's
// before the switch included, is zlib's own and passes straight through, byte for byte.
//
// How a gathered stream is found: through a side table, a map from the z_stream's address to our record,
// guarded by a mutex. Nothing of ours is stored in the stream: its `state` stays null while it is gathered,
// and nothing here reads or depends on the layout of zlib's internal state. A stream whose `state` is set is
// therefore zlib's, and deflate and deflateEnd hand it to zlib without a look at the table (the cost for
// other callers is one comparison); a stream with a null state is looked up. deflateEnd takes the record out
// of the table; a record left at an address by a stream that was never ended is dropped when deflateInit
// opens a new stream there. Gathered bytes and the compressed result of a megabyte or more sit in buffers
// that are kept for the next streams while the heap keeps nothing itself (one of the lists of
// PlatformKeptMemory.h).
//
// A gathered stream turns into a zlib stream when it outgrows its limit, when its caller asks for a flush
// other than Z_NO_FLUSH or Z_FINISH, or when memory for one-call compression is not there: what was gathered
// goes through zlib first (a zlib state of the record's own), then everything that follows. Should even
// zlib's full state not fit, a small one made when the stream was opened takes over, so that a stream once
// opened always finishes, as with zlib. Other zlib calls on a gathered stream (deflateReset, deflateParams,
// ...) find a null state and report Z_STREAM_ERROR; cairo makes none. Thread-safe: a stream belongs to the
// thread that uses it, and the table is guarded.

// Switches the deflate stand-in on, process-wide. Called once, by the first PlatformCreatePdfStreamSurface
// (PlatformPdfSurface.h), when the releases and the setting allow it and libcairo's code has been found.
void PlatformSwitchOnDeflateStandIn();
bool PlatformDeflateStandInIsOn();

// What the program's deflateInit_, deflate and deflateEnd do (the sanitized build defines none of the three;
// tests call these in either build). `caller` is the return address of the deflateInit_ call: the stream is
// gathered when the deflate stand-in is on and `caller` lies in libcairo's code, else it is zlib's own.
int PlatformDeflateInit(const void* caller, z_stream_s* stream, int level, const char* version, int streamSize);
int PlatformDeflate(z_stream_s* stream, int flush);
int PlatformDeflateEnd(z_stream_s* stream);

// Streams gathered so far, process-wide, and of those the ones compressed in one call: tests read them to
// see that cairo's streams came here.
size_t PlatformGatheredStreamCount();
size_t PlatformOneCallStreamCount();

// Opens `stream` (its zalloc, zfree and opaque are ignored) as a gathered stream of compression `level`
// (Z_DEFAULT_COMPRESSION or 0..9) that turns into a zlib stream past `gatherLimit` bytes; then deflate and
// deflateEnd drive it as any zlib stream. What deflateInit does for cairo's streams; tests call it directly.
// Z_OK, Z_STREAM_ERROR for a bad level, Z_MEM_ERROR when memory is short.
int PlatformGatherDeflateStream(z_stream_s* stream, int level, size_t gatherLimit);

// The limit cairo's streams get: a larger stream (an image of over about twenty megapixels) is compressed by
// zlib as it comes, in bounded memory.
inline constexpr size_t kPlatformDeflateGatherLimit = size_t(64) << 20;

// The Adler-32 of `length` bytes continued from `adler` (1 for none yet), as zlib's adler32 gives it, in
// vector instructions (libdeflate's): zlib's own is a scalar loop.
uint32_t PlatformAdler32(uint32_t adler, const void* bytes, size_t length);

// Raw deflate data (RFC 1951) inflated in one call into `output` by libdeflate, about twice as fast as zlib;
// bytes after the end of the data are ignored. zlib's codes, so that callers report them as zlib's:
// Z_STREAM_END with `produced` set when the data ended within `outputLength` bytes, Z_BUF_ERROR when it would
// give more, Z_DATA_ERROR when it is damaged or cut short, Z_MEM_ERROR when memory is short.
int PlatformInflateRaw(const void* input, size_t inputLength, void* output, size_t outputLength, size_t& produced);
