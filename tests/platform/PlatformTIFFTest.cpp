#include "PlatformTIFF.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <regex>
#include <string>

// libtiff comes by its soname (the table only when every function is found) and stays loaded; the functions
// are those libtiff itself exports.
TEST(PlatformTIFF, LoadsTheLibraryByItsSoname)
{
    EXPECT_TRUE(std::regex_match(std::string(PlatformTIFFLibraryName()), std::regex(R"(libtiff\.so\.[0-9]+)")));
    const PlatformTIFF* tiff = PlatformLoadTIFF();
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(PlatformLoadTIFF(), tiff) << "loaded once";
    void* library = dlopen(PlatformTIFFLibraryName(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "the library stays loaded";
    EXPECT_EQ(reinterpret_cast<const void*>(tiff->close), dlsym(library, "TIFFClose"));
    EXPECT_TRUE(tiff->isCODECConfigured(COMPRESSION_LZW));
    dlclose(library);
}
