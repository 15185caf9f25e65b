#include "XDCTDecode.h"

#include <algorithm>
#include <cstring>

#include "XError.h"
#include "XJPEGMemorySource.h"
#include "XLimits.h"

XDCTDecode::XDCTDecode(XBuffer* data, int32_t colorTransform, int32_t reductionFactor)
    : XDecodeFilter(data), m_ColorTransform(colorTransform), m_ReductionFactor(std::clamp(reductionFactor, 0, 3))
{}

XDCTDecode::XDCTDecode(const uint8_t* bytes, int64_t length, int32_t colorTransform, int32_t reductionFactor)
    : XDecodeFilter(bytes, length > 0 ? static_cast<size_t>(length) : 0),
      m_ColorTransform(colorTransform),
      m_ReductionFactor(std::clamp(reductionFactor, 0, 3))
{}

XDCTDecode::~XDCTDecode()
{
    // Only destroy: finishing a partly read image raises libjpeg's too-little-data error, whose jump target
    // would belong to a call that has returned. Destroying aborts whatever was in progress.
    if (m_Created) {
        jpeg_destroy_decompress(&m_Info);
    }
}

void XDCTDecode::ErrorExit(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(manager->owner->m_Jump, 1);
}

void XDCTDecode::OutputMessage(j_common_ptr)
{
    // Warnings are not printed.
}

void XDCTDecode::Progress(j_common_ptr info)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxScans) {
        // Far more scans than any real progressive file: stop before the work grows without limit.
        info->err->msg_code = JERR_BAD_SCAN_SCRIPT;
        info->err->error_exit(info);
    }
}

void XDCTDecode::Start()
{
    m_Info.err = jpeg_std_error(&m_Error.pub);
    m_Error.pub.error_exit = ErrorExit;
    m_Error.pub.output_message = OutputMessage;
    m_Error.owner = this;
    jpeg_create_decompress(&m_Info);
    m_Created = true;
    m_Info.mem->max_memory_to_use = kMaxMemory;
    m_Progress.progress_monitor = Progress;
    m_Info.progress = &m_Progress;
    XJPEGMemorySource::Install(&m_Info, m_RP, static_cast<size_t>(m_WP - m_RP));
    jpeg_read_header(&m_Info, TRUE);

    if (static_cast<uint64_t>(m_Info.image_width) * m_Info.image_height > XLimits::kMaxImagePixels) {
        m_TooLarge = true; // refused before jpeg_start_decompress takes any pixel memory
        return;
    }
    m_Info.dct_method = JDCT_IFAST;
    m_Info.do_fancy_upsampling = FALSE;
    int32_t transform = m_ColorTransform;
    if (transform == -1) {
        transform = m_Info.num_components == 3 ? 1 : 0;
    }
    if (m_Info.saw_Adobe_marker) {
        transform = m_Info.Adobe_transform != 0 ? 1 : 0;
    }
    m_ColorTransform = transform;
    if (m_Info.num_components == 4) {
        m_Info.jpeg_color_space = transform ? JCS_YCCK : JCS_CMYK;
        m_Info.out_color_space = JCS_CMYK;
    } else if (m_Info.num_components == 3) {
        m_Info.jpeg_color_space = transform ? JCS_YCbCr : JCS_RGB;
        m_Info.out_color_space = JCS_RGB;
    }
    m_Info.scale_num = 8u >> m_ReductionFactor;
    m_Info.scale_denom = 8;
    jpeg_start_decompress(&m_Info);
    m_RowSize = static_cast<int64_t>(m_Info.output_width) * m_Info.output_components;
    m_Row.assign(static_cast<size_t>(m_RowSize), 0);
}

bool XDCTDecode::GuardedStart()
{
    if (setjmp(m_Jump) != 0) {
        return false;
    }
    Start();
    return true;
}

int XDCTDecode::GuardedReadScanline(JSAMPROW row)
{
    if (setjmp(m_Jump) != 0) {
        return -1;
    }
    return static_cast<int>(jpeg_read_scanlines(&m_Info, &row, 1));
}

int64_t XDCTDecode::ReadDecodeStream(uint8_t* buffer, int64_t n)
{
    if (!m_Started) {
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
        if (m_RowSize <= 0 || m_Info.output_scanline >= m_Info.output_height) {
            break;
        }
        // A whole row that fits goes straight into the caller's buffer.
        JSAMPROW row = n - produced >= m_RowSize ? buffer + produced : m_Row.data();
        const int rows = GuardedReadScanline(row);
        if (rows < 0) {
            throw XError(XErrorCodes::kDCTDecode);
        }
        if (rows != 1) {
            break;
        }
        if (row == m_Row.data()) {
            m_ReadPos = 0;
            m_EndPos = m_RowSize;
        } else {
            produced += m_RowSize;
        }
    }
    return produced;
}
