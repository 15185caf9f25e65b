// One PDF image decoded from any dictionary, colour-space resources and samples. Whatever the input, decoding
// ends with an image or none: sizes are checked before anything is allocated, no sample is read beyond the
// data, colour spaces and masks that name themselves end, and tints cannot run without bound.
//
// Layout: the image dictionary's entries, a line feed, the page's /ColorSpace dictionary, a line feed, then
// the samples. The pieces are wrapped into a one-page PDF and read back through the PDF object layer.
#include "FuzzMallocLimit.h"
#include "FuzzPackageFolder.h"
#include "PdfBuilder.h"
#include "XImage.h"
#include "engine/pdf/PdfImageDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    XSetImageDecodePixelLimit(1u << 22);
    AddFuzzMallocLimit(argc, argv, 1024);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t first = input.find('\n');
    size_t second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);
    if (second == std::string::npos)
        return 0;
    PdfBuilder builder;
    int image = builder.AddStream("/Type /XObject /Subtype /Image " + input.substr(0, first), input.substr(second + 1));
    builder.AddPage("/Resources << /XObject << /Im0 " + std::to_string(image) + " 0 R >> /ColorSpace " +
            input.substr(first + 1, second - first - 1) + " >>",
        "");
    std::string pdf = builder.Bytes();
    FuzzPackageFolder folder("fuzz_pdf_image", reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size(), "in.pdf");
    if (!folder.ok())
        return 0;
    PdfOpenStatus status;
    std::unique_ptr<PdfFile> file = PdfFile::Open(folder.Package().string(), "", &status);
    if (!file)
        return 0;
    PdfObject resources = file->PageResources(file->Page(1));
    PdfImageContext context;
    context.pageColorSpaces = resources.Get("ColorSpace");
    context.imageType = 7;
    CreateImageFromPDFStream(context, resources.Get("XObject").Get("Im0"));
    return 0;
}
