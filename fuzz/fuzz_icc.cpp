// Arbitrary bytes as an embedded ICC profile (a document's "ContextColor" profile part), then one colour
// converted into every device space. Must never crash, read or write past the component counts, or hand back
// a non-finite value; guard values after each result must stay untouched.
#include "XColorSpace.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    constexpr double kGuard = -4242.0;
    XICCBasedColorspace* space = new XICCBasedColorspace("/Resources/fuzz.icc", data, size);
    if (space->m_Components < 1 || space->m_Components > 15)
        std::abort();
    double in[16];
    for (int i = 0; i < 16; ++i)
        in[i] = (i % 4) * 0.3 + 0.05;
    in[1] = std::nan("");
    XColorSpace* targets[4] = {GetDeviceGray(), GetDeviceRGB(), GetDeviceBGR(), GetDeviceCMYK()};
    for (XColorSpace* target : targets) {
        double out[20];
        for (double& v : out)
            v = kGuard;
        space->ConvertColor(in, target, out);
        for (int i = 0; i < 20; ++i) {
            if (i < target->m_Components ? !std::isfinite(out[i]) : out[i] != kGuard)
                std::abort();
        }
    }
    space->Release();
    return 0;
}
