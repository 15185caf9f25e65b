#pragma once

#include <memory>

struct VellumaxConversionSettings;
struct ImageConversion;

// The two conversion entries a run calls, on its worker thread. Tests put fakes in their place.
class Converters {
public:
    virtual ~Converters() = default;
    // The XPS conversion entry for one document.
    virtual bool ConvertXPSDocument(VellumaxConversionSettings* settings) = 0;
    // The PDF-to-image entry for one temporary PDF.
    virtual bool ConvertPDFToImage(ImageConversion* record) = 0;
};

// The converters of this build.
std::unique_ptr<Converters> MakeRealConverters();
