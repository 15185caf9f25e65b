/*
 * Builds a one-page PDF in memory whose images are reached in several ways, so extraction tests
 * can check the walk order and the names it gives. One stream is listed under two names, one image
 * sits inside a form, and two more are inline in the page content.
 */
#include "PdfFixtures.h"

#include "PdfBuilder.h"

namespace {

// All three image streams share this 1 x 1 eight-bit gray dictionary and differ only in their
// single sample byte.
const char* const kGrayImage =
    "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray";

} // namespace

std::string PdfExtractWalkFixture()
{
    PdfBuilder builder;
    int formImage = builder.AddStream(kGrayImage, std::string(1, '\x0A'));
    int shared = builder.AddStream(kGrayImage, std::string(1, '\x14'));
    int second = builder.AddStream(kGrayImage, std::string(1, '\x1E'));
    // The form is added after formImage so that its resource dictionary can refer to that image's
    // object number.
    int form = builder.AddStream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im0 " +
            std::to_string(formImage) + " 0 R >> >>",
        "/Im0 Do");
    std::string content = "q 10 0 0 10 0 0 cm /Im1 Do /Fm1 Do Q\n"
                          "BI /W 1 /H 1 /BPC 8 /CS /G /F /AHx ID 28> EI\n"
                          "BI /W 1 /H 1 /BPC 8 /CS /G /F /AHx ID 32> EI\n";
    // /Im10 and /Im1 both refer to `shared`, so one object appears under two names.
    builder.AddPage("/Resources << /XObject << /Im2 " + std::to_string(second) + " 0 R /Im10 " +
            std::to_string(shared) + " 0 R /Im1 " + std::to_string(shared) + " 0 R /Fm1 " + std::to_string(form) +
            " 0 R >> >>",
        content);
    return builder.Bytes();
}
