// Input bytes as a source PDF: opened (with the password "user" when it asks for one), its pages appended twice
// (the second time before the first page, rotated), its outline imported under a new item, and the document
// written, encrypted every other time, through a PlatformOutputFile into the input's private folder. Must never
// crash, hang or leak; afterwards the folder holds the input and at most "out.pdf" (no temporary file left).
// qpdf is Debian's build: only our code is instrumented.

#include "pdfobjects/PdfAssembler.h"

#include "FuzzMallocLimit.h"
#include "FuzzPackageFolder.h"
#include "PlatformOutputFile.h"
#include "XLimits.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr size_t kMaxInput = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    AddFuzzMallocLimit(argc, argv, 512);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    FuzzPackageFolder input("fuzz_pdf_assemble", data, size, "in.pdf");
    if (!input.ok())
        return 0;
    {
        PdfOpenStatus status = PdfOpenStatus::Failed;
        std::shared_ptr<PdfSource> source = OpenSource(input.Package(), "user", &status);
        if (!source)
            return 0;
        PdfAssembler document;
        const int item = document.AddOutlineItem(PdfAssembler::kOutlineRoot, "in", 0, 0);
        if (source->PageCount() <= 200 && document.AppendPages(*source)) {
            document.InsertPages(*source, {}, 0);
            for (int64_t page = 0; page < document.PageCount(); page += 2)
                document.SetRotation(page, document.Rotation(page) + 90);
            if (document.PageCount() > 0)
                document.RemovePage(document.PageCount() - 1);
        }
        document.ImportOutline(*source, item, XLimits::kPageWorkBudget);
        PdfWriteOptions options;
        if (size % 2 == 1) {
            options.userPassword = "u";
            options.allowPrinting = false;
        }
        PlatformOutputFile output(input.Dir() / "out.pdf");
        if (output.IsOpen() && document.Write(&output, options))
            output.Commit(PlatformOutputFile::Replace);
    }
    for (const auto& entry : std::filesystem::directory_iterator(input.Dir())) {
        const std::string name = entry.path().filename().string();
        if (name != "in.pdf" && name != "out.pdf") {
            std::fprintf(stderr, "an item was left in the folder: %s\n", name.c_str());
            std::abort();
        }
    }
    return 0;
}
