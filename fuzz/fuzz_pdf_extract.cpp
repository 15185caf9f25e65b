// The whole PDF image extraction over any file. Whatever the input, the job ends (forms that contain
// themselves, deep nesting and long XObject lists are cut), writes only inside its folder, and never crashes
// on a damaged document, stream, colour space or image.
#include "FuzzMallocLimit.h"
#include "FuzzPackageFolder.h"
#include "XImage.h"
#include "engine/pdf/XPDFImageExtractor.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    XSetImageDecodePixelLimit(1u << 22);
    AddFuzzMallocLimit(argc, argv, 1024);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    FuzzPackageFolder folder("fuzz_pdf_extract", data, size, "in.pdf");
    if (!folder.ok())
        return 0;
    XPDFImageExtractor extractor;
    if (!OpenPDFWithoutPassword(&extractor, folder.Package()))
        return 0;
    extractor.baseName = "out";
    extractor.imageType = 7;
    extractor.destinationURL = folder.Dir();
    extractor.SetExtractionPageRange(1, 3, 2);
    ExtractImagesFromPDF(&extractor);
    return 0;
}
