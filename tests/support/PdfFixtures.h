#pragma once

// PDFs for the image extraction tests, the tool and the fuzz seeds, written with PdfBuilder.

#include <string>

// One page whose resources list /Im2 (gray 30), /Im10 and /Im1 (one stream, gray 20) and /Fm1 (a form listing
// an image of gray 10), and whose content draws two inline images (gray 40, then 50). Extraction names them
// r_Page1_1 ... r_Page1_6 in the order 10, 20, 20, 30, 40, 50.
std::string PdfExtractWalkFixture();
