#include "core/Converters.h"

#include "engine/PdfPages.h"
#include "xps/VellumaxConversionSettings.h"

namespace {

class RealConverters final : public Converters {
public:
    bool ConvertXPSDocument(VellumaxConversionSettings* settings) override
    {
        return ::ConvertXPSDocument(settings, nullptr);
    }
    bool ConvertPDFToImage(ImageConversion* conversion) override { return ::ConvertPDFToImage(conversion); }
};

} // namespace

std::unique_ptr<Converters> MakeRealConverters()
{
    return std::make_unique<RealConverters>();
}
