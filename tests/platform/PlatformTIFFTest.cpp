#include "PlatformTIFF.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <regex>
#include <string>

// libtiff comes by its soname, every function found, and the table is the one libtiff itself exports.
TEST(PlatformTIFF, LoadsTheLibraryByItsSoname)
{
    EXPECT_TRUE(std::regex_match(std::string(PlatformTIFFLibraryName()), std::regex(R"(libtiff\.so\.[0-9]+)")));
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(PlatformLoadTIFF(), tiff) << "loaded once";
    const void* functions[] = {reinterpret_cast<const void*>(tiff->clientOpenExt),
                               reinterpret_cast<const void*>(tiff->close),
                               reinterpret_cast<const void*>(tiff->defaultStripSize),
                               reinterpret_cast<const void*>(tiff->flush),
                               reinterpret_cast<const void*>(tiff->getField),
                               reinterpret_cast<const void*>(tiff->isCODECConfigured),
                               reinterpret_cast<const void*>(tiff->openOptionsAlloc),
                               reinterpret_cast<const void*>(tiff->openOptionsFree),
                               reinterpret_cast<const void*>(tiff->openOptionsSetErrorHandlerExtR),
                               reinterpret_cast<const void*>(tiff->openOptionsSetMaxSingleMemAlloc),
                               reinterpret_cast<const void*>(tiff->openOptionsSetWarningHandlerExtR),
                               reinterpret_cast<const void*>(tiff->readRGBAImageOriented),
                               reinterpret_cast<const void*>(tiff->setField),
                               reinterpret_cast<const void*>(tiff->writeScanline)};
    for (const void* f : functions)
        EXPECT_NE(f, nullptr);
    void* library = dlopen(PlatformTIFFLibraryName(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "the library stays loaded";
    EXPECT_EQ(reinterpret_cast<const void*>(tiff->close), dlsym(library, "TIFFClose"));
    EXPECT_TRUE(tiff->isCODECConfigured(COMPRESSION_LZW));
    dlclose(library);
}
