/*
 * Wraps libjpeg as a decode filter that starts lazily. The first ReadDecodeStream installs the
 * error, progress and memory-source hooks, reads the header, settles colour space and scale, and
 * starts decompression. Each libjpeg call that can fail runs under a setjmp in GuardedStart or
 * GuardedReadScanline, and ErrorExit jumps back there so the failure becomes an XError. Rows go
 * straight into the caller's buffer when a whole row fits; otherwise they pass through m_Row,
 * whose unread part lies between m_ReadPos and m_EndPos.
 */
#include "XDCTDecode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "XError.h"
#include "XJPEGMemorySource.h"
#include "XLimits.h"

struct XDCTDecode::Decoder {
    // pub must stay the first member, because ErrorExit casts libjpeg's jpeg_error_mgr pointer
    // back to ErrorManager to reach owner and its jump buffer.
    struct ErrorManager {
        jpeg_error_mgr pub;
        Decoder* owner;
    };

    static void ErrorExit(j_common_ptr info);
    static void OutputMessage(j_common_ptr info);
    static void Progress(j_common_ptr info);

    jpeg_decompress_struct info{};
    ErrorManager error{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump;
};

XDCTDecode::XDCTDecode(XBuffer* data, int32_t colorTransform, int32_t reductionFactor)
    : XDecodeFilter(data),
      m_ColorTransform(colorTransform),
      m_ReductionFactor(std::clamp(reductionFactor, 0, 3)),
      m_Decoder(std::make_unique<Decoder>())
{}

XDCTDecode::XDCTDecode(const uint8_t* bytes, int64_t length, int32_t colorTransform, int32_t reductionFactor)
    : XDecodeFilter(bytes, length > 0 ? static_cast<size_t>(length) : 0),
      m_ColorTransform(colorTransform),
      m_ReductionFactor(std::clamp(reductionFactor, 0, 3)),
      m_Decoder(std::make_unique<Decoder>())
{}

XDCTDecode::~XDCTDecode()
{
    // Only destroy: finishing a partly read image raises libjpeg's too-little-data error, whose jump target
    // would belong to a call that has returned. Destroying aborts whatever was in progress.
    if (m_Created) {
        // m_Created is set only once Start has run jpeg_create_decompress, so a filter that was
        // never read destroys nothing.
        jpeg_destroy_decompress(&m_Decoder->info);
    }
}

int32_t XDCTDecode::GetOutputWidth() const
{
    return static_cast<int32_t>(m_Decoder->info.output_width);
}

int32_t XDCTDecode::GetOutputHeight() const
{
    return static_cast<int32_t>(m_Decoder->info.output_height);
}

int32_t XDCTDecode::GetOutputComponents() const
{
    return m_Decoder->info.output_components;
}

void XDCTDecode::Decoder::ErrorExit(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    // Returns into the guarded call that set the jump buffer last, where setjmp then yields 1.
    std::longjmp(manager->owner->jump, 1);
}

void XDCTDecode::Decoder::OutputMessage(j_common_ptr)
{
    // Warnings are not printed.
}

void XDCTDecode::Decoder::Progress(j_common_ptr info)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxScans) {
        // Far more scans than any real progressive file: stop before the work grows without limit.
        info->err->msg_code = JERR_BAD_SCAN_SCRIPT;
        // error_exit is ErrorExit here, so this does not return; it jumps back to the guarded
        // caller.
        info->err->error_exit(info);
    }
}

void XDCTDecode::Start()
{
    // The error manager must be in place before jpeg_create_decompress, and the memory limit can
    // be set only after it, once mem exists.
    m_Decoder->info.err = jpeg_std_error(&m_Decoder->error.pub);
    m_Decoder->error.pub.error_exit = Decoder::ErrorExit;
    m_Decoder->error.pub.output_message = Decoder::OutputMessage;
    m_Decoder->error.owner = m_Decoder.get();
    jpeg_create_decompress(&m_Decoder->info);
    m_Created = true;
    m_Decoder->info.mem->max_memory_to_use = kMaxMemory;
    m_Decoder->progress.progress_monitor = Decoder::Progress;
    m_Decoder->info.progress = &m_Decoder->progress;
    XJPEGMemorySource::Install(&m_Decoder->info, m_RP, static_cast<size_t>(m_WP - m_RP));
    jpeg_read_header(&m_Decoder->info, TRUE);

    // The product is taken in 64 bits, because 70000 x 70000 would overflow 32 bits.
    if (static_cast<uint64_t>(m_Decoder->info.image_width) * m_Decoder->info.image_height > XLimits::kMaxImagePixels) {
        m_TooLarge = true; // refused before jpeg_start_decompress takes any pixel memory
        return;
    }
    m_Decoder->info.dct_method = JDCT_IFAST;
    m_Decoder->info.do_fancy_upsampling = FALSE;
    int32_t transform = m_ColorTransform;
    // Automatic means a transform only for three components. Four-component data is then read as
    // plain CMYK unless an Adobe segment says otherwise.
    if (transform == -1) {
        transform = m_Decoder->info.num_components == 3 ? 1 : 0;
    }
    if (m_Decoder->info.saw_Adobe_marker) {
        transform = m_Decoder->info.Adobe_transform != 0 ? 1 : 0;
    }
    m_ColorTransform = transform;
    if (m_Decoder->info.num_components == 4) {
        m_Decoder->info.jpeg_color_space = transform ? JCS_YCCK : JCS_CMYK;
        m_Decoder->info.out_color_space = JCS_CMYK;
    } else if (m_Decoder->info.num_components == 3) {
        m_Decoder->info.jpeg_color_space = transform ? JCS_YCbCr : JCS_RGB;
        m_Decoder->info.out_color_space = JCS_RGB;
    }
    // Factors 0 to 3 give 8/8, 4/8, 2/8 or 1/8. For example, a 1000-pixel-wide image at factor 2
    // comes out 250 wide.
    m_Decoder->info.scale_num = 8u >> m_ReductionFactor;
    m_Decoder->info.scale_denom = 8;
    jpeg_start_decompress(&m_Decoder->info);
    m_RowSize = static_cast<int64_t>(m_Decoder->info.output_width) * m_Decoder->info.output_components;
    m_Row.assign(static_cast<size_t>(m_RowSize), 0);
}

bool XDCTDecode::GuardedStart()
{
    // setjmp must sit in a frame that is still live when libjpeg fails, so each guarded call sets
    // its own jump point around its work.
    if (setjmp(m_Decoder->jump) != 0) {
        return false;
    }
    Start();
    return true;
}

int XDCTDecode::GuardedReadScanline(uint8_t* row)
{
    if (setjmp(m_Decoder->jump) != 0) {
        return -1;
    }
    return static_cast<int>(jpeg_read_scanlines(&m_Decoder->info, &row, 1));
}

int64_t XDCTDecode::ReadDecodeStream(uint8_t* buffer, int64_t n)
{
    if (!m_Started) {
        // This is set before starting so that a failed start is not retried; later reads find
        // m_RowSize still 0 and return 0.
        m_Started = true;
        if (!GuardedStart()) {
            throw XError(XErrorCodes::kDCTDecode);
        }
        if (m_TooLarge) {
            throw XError(XErrorCodes::kDCTDecode);
        }
    }
    int64_t produced = 0;
    while (produced < n) {
        if (m_ReadPos < m_EndPos) {
            const int64_t count = std::min(n - produced, m_EndPos - m_ReadPos);
            std::memcpy(buffer + produced, m_Row.data() + m_ReadPos, static_cast<size_t>(count));
            m_ReadPos += count;
            produced += count;
            continue;
        }
        if (m_RowSize <= 0 || m_Decoder->info.output_scanline >= m_Decoder->info.output_height) {
            break;
        }
        // A whole row that fits goes straight into the caller's buffer.
        JSAMPROW row = n - produced >= m_RowSize ? buffer + produced : m_Row.data();
        // With n = 1000 and 750-byte rows, the first row lands directly in the caller's buffer.
        // The second goes to m_Row, 250 of its bytes are copied, and 500 wait for the next call.
        const int rows = GuardedReadScanline(row);
        if (rows < 0) {
            throw XError(XErrorCodes::kDCTDecode);
        }
        if (rows != 1) {
            break;
        }
        // A staged row becomes the copy window, and the loop's next pass hands out its bytes.
        if (row == m_Row.data()) {
            m_ReadPos = 0;
            m_EndPos = m_RowSize;
        } else {
            produced += m_RowSize;
        }
    }
    return produced;
}
