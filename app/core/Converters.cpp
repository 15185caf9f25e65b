#include "core/Converters.h"

#include "PlatformMemory.h"
#include "engine/pdf/PdfPages.h"
#include "xps/VellumaxConversionSettings.h"

namespace {

class RealConverters final : public Converters {
public:
    bool ConvertXPSDocument(VellumaxConversionSettings* settings) override
    {
        const bool ok = ::ConvertXPSDocument(settings, nullptr);
        // The conversion kept the memory it freed for its own later blocks; the application lives on after
        // it, so that memory goes back to the system now.
        PlatformReleaseFreedMemory();
        return ok;
    }
    bool ConvertPDFToImage(ImageConversion* conversion) override
    {
        const bool ok = ::ConvertPDFToImage(conversion);
        PlatformReleaseFreedMemory();
        return ok;
    }
};

} // namespace

std::unique_ptr<Converters> MakeRealConverters()
{
    return std::make_unique<RealConverters>();
}
