/*
 * Runs libjpeg over a JPEG held in memory, in one of two ways: all at once into one malloc'd
 * block, or row by row through XJPEGMemoryRows. Both ways use the same memory source, error
 * manager, scan monitor and pixel limit. Each libjpeg call sits in a function that set the error
 * manager's jump buffer itself, so a libjpeg error returns 1 from the frame that made the call.
 * The row reader keeps the decompressor in a heap State, and its created flag decides whether the
 * destructor tears that decompressor down.
 */
#include "XJPEGMemoryDecode.h"

#include "XImage.h"
#include "XJPEGErrorManager.h"
#include "XJPEGMemorySource.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// libjpeg's error exit jumps back here: no object with a destructor lives in this function.
int Decode(const uint8_t* bytes, size_t length, uint64_t pixelLimit, int32_t* colorKind, uint8_t** samples,
    size_t* byteCount, int32_t* width, int32_t* height, double* xDPI, double* yDPI)
{
    jpeg_decompress_struct cinfo;
    XJPEGErrorManager err;
    jpeg_progress_mgr progress;
    // volatile so the pointer set by the malloc below survives the longjmp, and the error branch
    // frees that block rather than a stale null.
    uint8_t* volatile result = nullptr;

    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = XJPEGErrorManager::Install(&err);
    // Every later libjpeg error lands here; destroying the decompressor releases its pools, the
    // memory source record among them.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(result);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = XJPEGScanMonitor;
    cinfo.progress = &progress;
    XJPEGMemorySource::Install(&cinfo, bytes, length);
    jpeg_read_header(&cinfo, TRUE);
    // Checked after the header and before any sample memory is taken; both factors are widened to
    // 64 bits so the product cannot wrap.
    if (uint64_t(cinfo.image_width) * uint64_t(cinfo.image_height) > pixelLimit) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_start_decompress(&cinfo);
    const int components = cinfo.output_components;
    // Maps 1, 3 and 4 components to the kinds 1, 2 and 4; any other count gives 0 and fails the
    // decode.
    const int32_t kind = components == 1 ? 1 : components == 3 ? 2 : components == 4 ? 4 : 0;
    if (kind == 0) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    // Density unit 2 counts per centimetre: 118 per cm gives 118 x 254 / 100, about 299.72 dpi.
    // With no JFIF density the outputs keep what the caller put there.
    if (cinfo.saw_JFIF_marker && cinfo.density_unit == 2) {
        *xDPI = static_cast<double>(static_cast<float>(cinfo.X_density) * 254.0f / 100.0f);
        *yDPI = static_cast<double>(static_cast<float>(cinfo.Y_density) * 254.0f / 100.0f);
    } else if (cinfo.saw_JFIF_marker && cinfo.density_unit == 1) {
        *xDPI = cinfo.X_density;
        *yDPI = cinfo.Y_density;
    }
    // width, height < 2^16 and components <= 4: no overflow.
    const size_t rowBytes = size_t(cinfo.output_width) * size_t(components);
    const size_t total = rowBytes * size_t(cinfo.output_height);
    // Asks for one byte for an empty image, so that a zero-size malloc returning null cannot read
    // as a failure.
    result = static_cast<uint8_t*>(std::malloc(total == 0 ? 1 : total));
    if (result == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    // A row that does not come stops the loop; the rows left unfilled are zeroed below, so the
    // block is complete either way.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = result + size_t(cinfo.output_scanline) * rowBytes;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
    }
    const size_t done = size_t(cinfo.output_scanline) * rowBytes;
    std::memset(result + done, 0, total - done);
    // jpeg_finish_decompress takes the error exit while rows are still unread, so a short decode
    // is aborted instead and still counts as a success.
    if (cinfo.output_scanline < cinfo.output_height)
        jpeg_abort_decompress(&cinfo);
    else
        jpeg_finish_decompress(&cinfo);
    *colorKind = kind;
    *samples = result;
    *byteCount = total;
    *width = static_cast<int32_t>(cinfo.output_width);
    *height = static_cast<int32_t>(cinfo.output_height);
    // Frees only libjpeg's memory; the sample block now belongs to the caller.
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

} // namespace

int DecodeJPEGFromMemory(const uint8_t* bytes, size_t length, int32_t* colorKind, uint8_t** samples, size_t* byteCount,
    int32_t* width, int32_t* height, double* xDPI, double* yDPI)
{
    // Every output pointer is required, though the dpi ones are written only when the file states
    // a density.
    if (bytes == nullptr || colorKind == nullptr || samples == nullptr || byteCount == nullptr || width == nullptr ||
        height == nullptr || xDPI == nullptr || yDPI == nullptr)
        return 1;
    return Decode(bytes, length, XImageDecodePixelLimit(), colorKind, samples, byteCount, width, height, xDPI, yDPI);
}

struct XJPEGMemoryRows::State {
    jpeg_decompress_struct cinfo;
    XJPEGErrorManager err;
    jpeg_progress_mgr progress;
    bool created = false;
};

// State is allocated up front so the decompressor and the jump buffer keep fixed addresses while
// libjpeg holds pointers into them.
XJPEGMemoryRows::XJPEGMemoryRows() : m_State(std::make_unique<State>()) {}

XJPEGMemoryRows::~XJPEGMemoryRows()
{
    // created is set as soon as jpeg_create_decompress has run, even if Open failed later, so a
    // half-opened decoder is still released here.
    if (m_State->created)
        jpeg_destroy_decompress(&m_State->cinfo);
}

namespace {

// libjpeg's error exit jumps back here: no object with a destructor lives in these functions.
int StartRows(jpeg_decompress_struct* cinfo, XJPEGErrorManager* err, jpeg_progress_mgr* progress, bool* created,
    const uint8_t* bytes, size_t length, uint64_t pixelLimit)
{
    std::memset(cinfo, 0, sizeof *cinfo);
    cinfo->err = XJPEGErrorManager::Install(err);
    // Any error after jpeg_create_decompress leaves created true, so nothing is destroyed on these
    // failure paths; the destructor does it.
    if (setjmp(err->jump))
        return 1;
    jpeg_create_decompress(cinfo);
    *created = true;
    progress->progress_monitor = XJPEGScanMonitor;
    cinfo->progress = progress;
    XJPEGMemorySource::Install(cinfo, bytes, length);
    jpeg_read_header(cinfo, TRUE);
    if (uint64_t(cinfo->image_width) * uint64_t(cinfo->image_height) > pixelLimit)
        return 1;
    jpeg_start_decompress(cinfo);
    const int components = cinfo->output_components;
    return components == 1 || components == 3 || components == 4 ? 0 : 1;
}

// 1 on an error, 2 when no row came (the caller zero-fills), 0 for a row.
int ReadOneRow(jpeg_decompress_struct* cinfo, XJPEGErrorManager* err, uint8_t* row)
{
    // Each function sets its own jump point because StartRows' frame is gone by the time a row is
    // read, and jumping into a returned frame is undefined.
    if (setjmp(err->jump))
        return 1;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(cinfo, rows, 1) == 1 ? 0 : 2;
}

// After the last row, as DecodeJPEGFromMemory ends: an error in what follows the rows fails the image.
int FinishRows(jpeg_decompress_struct* cinfo, XJPEGErrorManager* err)
{
    if (setjmp(err->jump))
        return 1;
    jpeg_finish_decompress(cinfo);
    return 0;
}

} // namespace

int XJPEGMemoryRows::Open(const uint8_t* bytes, size_t length)
{
    // A second Open on the same object fails, since created is already set.
    if (bytes == nullptr || m_State->created)
        return 1;
    State& s = *m_State;
    if (StartRows(&s.cinfo, &s.err, &s.progress, &s.created, bytes, length, XImageDecodePixelLimit()) != 0)
        return 1;
    // Recorded only on success; after a failed Open, m_Components stays 0 and every ReadRow
    // returns 1.
    m_Width = static_cast<int32_t>(s.cinfo.output_width);
    m_Height = static_cast<int32_t>(s.cinfo.output_height);
    m_Components = s.cinfo.output_components;
    return 0;
}

int XJPEGMemoryRows::ReadRow(uint8_t* row)
{
    if (!m_State->created || m_Components == 0 || row == nullptr || m_Row >= m_Height)
        return 1;
    const size_t rowBytes = size_t(m_Width) * size_t(m_Components);
    // The row counts as taken before it is read, so a failed read still moves the count on.
    ++m_Row;
    if (!m_Ended) {
        const int got = ReadOneRow(&m_State->cinfo, &m_State->err, row);
        if (got == 1)
            return 1;
        m_Ended = got == 2;
    }
    // Once the data has ended, every later row is zero-filled, including the one that found the
    // end, and finishing is skipped because libjpeg would refuse unread rows.
    if (m_Ended)
        std::memset(row, 0, rowBytes);
    else if (m_Row == m_Height)
        return FinishRows(&m_State->cinfo, &m_State->err);
    return 0;
}
