#pragma once

// How an attempt to open a PDF ended, for every PDF reader of the platform layer (rendering, objects, page
// copying). Each reader hands it back through an out-parameter (`PdfOpenStatus* status`, may be null) beside
// its result, with the reader's own words for a failure in `std::string* reason` where it has them.
enum class PdfOpenStatus {
    Opened, // open and readable
    Locked, // encrypted: no password, a wrong one, or an encryption the reader does not support
    Failed, // not a PDF the reader can read (damaged, not a PDF, not a regular file, missing)
};
