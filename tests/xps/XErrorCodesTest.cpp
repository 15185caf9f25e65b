/*
 * Runs real failing inputs through the ZIP reader, XML parser, image decoders, RunLength filter,
 * pixel map and document opener, and checks the error number each one ends with. Each row pairs a
 * named XErrorCodes constant with its literal number. The test first checks that the two agree,
 * then that CodeOf on the row's callable gives that number. Stderr is captured around each call
 * and dropped, so the printed messages stay out of the test output.
 */
#include "XErrorCodes.h"
#include "ImageWriters.h"
#include "XJPEGDecoder.h"
#include "XMLNode.h"
#include "XPNGDecoder.h"
#include "XPSDocument.h"
#include "XPixelMap.h"
#include "XRunLengthDecode.h"
#include "XpsBuilder.h"
#include "ZipTestSupport.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using ziptest::CodeOf;

// Real failure inputs and the numbers they must give: the numbers are what stored files, the printed
// "Error Code : %d" and callers see, so a name that moves its number fails here.
TEST(XErrorCodes, FailureInputsGiveTheirNumbers)
{
    // The archive holds an item stored with method 12 and an ordinary part "p". Its directory is
    // read once here, so the first two rows fail inside ReadPart alone.
    ZipWriter zip;
    zip.Add("bzip2", "data", 12);
    zip.Add("p", "x");
    ziptest::MemoryArchive archive(zip.Build());
    archive.archive.ReadDirectory();

    // The bytes are built outside the rows and captured by reference, so the stream in the last
    // row reads from a string that lives for the whole test.
    XpsBuilder noStart = XpsBuilder::SampleOnePage(XpsBuilder::Flavor::XPS);
    noStart.SetStartRelationship(false);
    const std::string noStartBytes = noStart.bytes();

    struct Row {
        const char* name;
        std::function<void()> fail;
        int32_t named;
        int32_t number;
    };
    const std::string notPNG = "GIF89a" + std::string(30, '\0');
    const uint8_t runLength[] = {0x00, 0x41, 0xFE};
    const uint8_t notJPEG[] = {0xFF, 0xD8, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    const Row rows[] = {
        {"ZIP item of method 12", [&] { archive.archive.ReadPart("bzip2"); }, XErrorCodes::kZipMethod, -105},
        {"part not in the package", [&] { archive.archive.ReadPart("q"); }, XErrorCodes::kZipPartMissing, -95},
        {"XML cut inside a tag",
            [] {
                XMLNode tree;
                XMLNode::Parse(&tree, "<a b=", 5);
            },
            XErrorCodes::kBadXML, -111},
        {"PNG without its signature",
            [&] {
                XPNGDecoder decoder;
                // Decode hands back a pixel map the caller owns when it does not throw, so it is
                // deleted here.
                delete decoder.Decode(reinterpret_cast<const uint8_t*>(notPNG.data()), notPNG.size());
            },
            XErrorCodes::kPNGSignature, -175},
        {"RunLength repeat header at the end",
            [&] {
                XRunLengthDecode filter(runLength, sizeof runLength);
                uint8_t out[16];
                // Reads until the filter gives no more bytes or throws, so the failure at the end
                // of the data is reached however large the output buffer is.
                while (filter.ReadDecodeStream(out, sizeof out) > 0) {}
            },
            XErrorCodes::kRunLengthTruncated, -132},
        {"JPEG of nothing but a start marker", [&] { delete DecodeJPEGImage(notJPEG, sizeof notJPEG); },
            XErrorCodes::kJPEGDecode, -182},
        {"pixel map of negative width",
            [] {
                XPixelMap map;
                map.Setup(nullptr, -4, 1, nullptr);
            },
            XErrorCodes::kBadArgument, -121},
        {"package without a start part",
            [&] {
                XPSDocument document;
                // OpenStream reports failure by returning false rather than throwing, so the row
                // throws the document's last error itself to give CodeOf a code to see.
                if (!document.OpenStream(
                        new XMemoryStream(reinterpret_cast<const uint8_t*>(noStartBytes.data()), noStartBytes.size())))
                    throw XError(document.lastError());
            },
            XErrorCodes::kNoDocumentSequence, -108},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.named, row.number) << row.name;
        testing::internal::CaptureStderr();
        const int code = CodeOf(row.fail);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, row.number) << row.name;
    }
}

} // namespace
