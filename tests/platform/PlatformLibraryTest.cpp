#include "PlatformLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Function = void (*)();

struct LoaderCase {
    const char* what;
    const char* soname; // null: the library could not be opened
    std::vector<const char*> symbols;
    const char* missingLine;
    const char* incompleteLine;
    bool loaded;
    const char* said; // standard error afterwards
};

} // namespace

// A loader's finish: the library there with every function, missing, or lacking one; each case says its own
// line (or none) and only then.
TEST(PlatformFunctionFinder, LoadedSaysTheLineOfItsCase)
{
    const std::vector<LoaderCase> cases = {
        {"complete", "libm.so.6", {"cos", "sin"}, "missing\n", "incomplete\n", true, ""},
        {"missing", nullptr, {"cos"}, "missing\n", "incomplete\n", false, "missing\n"},
        {"missing, nothing asked", nullptr, {}, "missing\n", "incomplete\n", false, "missing\n"},
        {"lacks a function", "libm.so.6", {"cos", "vellumax_no_such_function"}, "missing\n", "incomplete\n", false,
            "incomplete\n"},
        {"lacks a function, said for neither", "libm.so.6", {"vellumax_no_such_function"}, "missing\n", nullptr, false,
            ""},
        {"one line for both", nullptr, {"cos"}, "gone\n", "gone\n", false, "gone\n"},
    };
    for (const LoaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        void* library = c.soname ? PlatformOpenLibrary(c.soname) : nullptr;
        if (c.soname) {
            ASSERT_NE(library, nullptr) << c.soname;
        }
        PlatformFunctionFinder finder(library);
        for (const char* symbol : c.symbols) {
            Function function = +[] {}; // not null before the search
            finder.Find(symbol, function);
            EXPECT_EQ(function != nullptr, library != nullptr && std::string(symbol) != "vellumax_no_such_function")
                << symbol;
        }
        EXPECT_EQ(finder.Complete(), c.loaded);
        testing::internal::CaptureStderr();
        EXPECT_EQ(finder.Loaded(c.missingLine, c.incompleteLine), c.loaded);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    }
}

// A missing library has no functions at all: the process's own (malloc is in every one) are not searched.
TEST(PlatformFunctionFinder, MissingLibraryFindsNothingInTheProcess)
{
    void* (*allocate)(size_t) = nullptr;
    PlatformFunctionFinder missing(nullptr);
    missing.Find("malloc", allocate);
    EXPECT_EQ(allocate, nullptr);
    EXPECT_FALSE(missing.Complete());

    PlatformFunctionFinder next(RTLD_NEXT);
    next.Find("malloc", allocate);
    EXPECT_NE(allocate, nullptr);
    EXPECT_TRUE(next.Complete());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(next.Loaded("missing\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
