#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// libjpeg's error manager as the library's JPEG code uses it: the error exit formats the message into
// `message` (nothing is printed) and jumps back to `jump`; warnings are not reported. The function that
// calls setjmp must hold no object with a destructor between setjmp and the jump.
struct XJPEGErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];

    // Installs the handlers on `cinfo->err` (before jpeg_create_*).
    static jpeg_error_mgr* Install(XJPEGErrorManager* manager);
};

// A progress monitor that takes the error exit once a decompressor has read more than kXJPEGMaxScans scans
// (a progressive file can otherwise make libjpeg work without end on tiny input).
inline constexpr int kXJPEGMaxScans = 1000;
void XJPEGScanMonitor(j_common_ptr cinfo);
