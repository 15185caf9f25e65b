#include "core/Converters.h"

#include "xps/VellumaxConversionSettings.h"

#include <cstdio>

namespace {

class RealConverters final : public Converters {
public:
    bool ConvertXPSDocument(VellumaxConversionSettings* settings) override
    {
        return ::ConvertXPSDocument(settings, nullptr);
    }
    bool ConvertPDFToImage(ImageConversion*) override
    {
        std::fprintf(stderr, "Converting PDF pages to images is not available in this build.\n");
        return false;
    }
};

} // namespace

std::unique_ptr<Converters> MakeRealConverters()
{
    return std::make_unique<RealConverters>();
}
