#include "PlatformPdfSurface.h"

#include "CairoBytes.h"

#include <cairo.h>
#include <dlfcn.h>
#include <elf.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// One page through the surface maker, so that the stand-ins have had their first switch-on.
std::string MakeOnePage()
{
    std::string pdf;
    cairo_surface_t* surface = PlatformCreatePdfStreamSurface(AppendCairoBytes, &pdf, 100, 100);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, 10.5, 10.25, 20, 30);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    return pdf;
}

// The path of the shared object that holds `symbol`.
std::string LibraryOf(const void* symbol)
{
    Dl_info info{};
    if (!dladdr(symbol, &info) || !info.dli_fname)
        return {};
    return info.dli_fname;
}

struct DynamicSymbols {
    std::set<std::string> undefined;
    std::set<std::string> defined; // global and weak ones only
};

// The dynamic symbol table of a 64-bit ELF shared object, read with <elf.h>; false when the file is not one.
bool ReadDynamicSymbols(const std::string& path, DynamicSymbols& symbols)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return false;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > bytes.size() ||
        (bytes.size() - header.e_shoff) / sizeof(Elf64_Shdr) < header.e_shnum)
        return false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        if (section.sh_offset > bytes.size() || section.sh_size > bytes.size() - section.sh_offset ||
            strings.sh_offset > bytes.size() || strings.sh_size > bytes.size() - strings.sh_offset)
            return false;
        for (size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes.data() + section.sh_offset + at, sizeof symbol);
            if (symbol.st_name == 0 || symbol.st_name >= strings.sh_size)
                continue;
            const char* name = bytes.data() + strings.sh_offset + symbol.st_name;
            const std::string text(name, strnlen(name, strings.sh_size - symbol.st_name));
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF)
                symbols.undefined.insert(text);
            else if (binding == STB_GLOBAL || binding == STB_WEAK)
                symbols.defined.insert(text);
        }
        return true;
    }
    return false;
}

} // namespace

// The stand-ins act only with the releases they were measured on: cairo 1.16 with zlib 1.2 for the deflate
// stand-in, cairo 1.16 with glibc 2.36 for the number stand-in.
TEST(PlatformPdfSurface, ReleasesDecideWhichStandInsAct)
{
    struct Case {
        const char* cairo;
        const char* zlib;
        const char* glibc;
        PlatformStandIns fit;
    };
    const Case cases[] = {
        {"1.16.0", "1.2.13", "2.36", {true, true}}, // Debian 12, where they were measured
        {"1.16.2", "1.2.11", "2.36", {true, true}}, // patch releases of the same
        {"1.18.0", "1.2.13", "2.36", {false, false}}, // a cairo of other formats and streams
        {"1.17.8", "1.2.13", "2.36", {false, false}},
        {"1.16.0", "1.3.1", "2.36", {false, true}}, // a newer zlib: the numbers only
        {"1.16.0", "1.2.13", "2.38", {true, false}}, // a newer glibc: the deflate stand-in only
        {"1.18.0", "1.3.1", "2.39", {false, false}},
        {"1.160.0", "1.2.13", "2.36", {false, false}},
        {"1.16", "1.2", "2.36.9000", {true, true}},
        {"1.16x", "1.2.13", "2.36", {false, false}},
        {"", "1.2.13", "2.36", {false, false}},
        {"1.16.0", "", "", {false, false}},
        {nullptr, "1.2.13", "2.36", {false, false}},
        {"1.16.0", nullptr, nullptr, {false, false}},
        {"-1.16.0", "1.2.13", "2.36", {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cairo ? c.cairo : "(null)") + " " + (c.zlib ? c.zlib : "(null)") + " " +
            (c.glibc ? c.glibc : "(null)"));
        const PlatformStandIns fit = PlatformStandInsForReleases(c.cairo, c.zlib, c.glibc);
        EXPECT_EQ(fit.deflate, c.fit.deflate);
        EXPECT_EQ(fit.numbers, c.fit.numbers);
    }
}

// The setting turns either stand-in or both off; it never turns on one that the releases keep off.
TEST(PlatformPdfSurface, SettingTurnsStandInsOff)
{
    struct Case {
        const char* setting;
        PlatformStandIns fromBoth;
        PlatformStandIns fromDeflateOnly;
    };
    const Case cases[] = {
        {nullptr, {true, true}, {true, false}},
        {"", {true, true}, {true, false}},
        {"on", {true, true}, {true, false}},
        {"off", {false, false}, {false, false}},
        {"deflate-off", {false, true}, {false, false}},
        {"numbers-off", {true, false}, {true, false}},
        {"OFF", {false, false}, {false, false}}, // not a value it knows: both off
        {"yes", {false, false}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        EXPECT_EQ(PlatformStandInsWithSetting({true, true}, c.setting), c.fromBoth);
        EXPECT_EQ(PlatformStandInsWithSetting({true, false}, c.setting), c.fromDeflateOnly);
    }
}

// The first surface switches on what the running releases and the setting allow, and learns where cairo's code
// lies: an address in libcairo is inside it, addresses of this program, of zlib and of glibc are not.
TEST(PlatformPdfSurface, FirstSurfaceSwitchesOnAndFindsCairosCode)
{
    const std::string pdf = MakeOnePage();
    EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    const PlatformStandIns expected = PlatformStandInsWithSetting(
        PlatformStandInsForReleases(cairo_version_string(), zlibVersion(), gnu_get_libc_version()),
        std::getenv(kPlatformStandInsVariable));
    EXPECT_EQ(PlatformActiveStandIns(), expected);

    const void* cairoCode = dlsym(RTLD_DEFAULT, "cairo_surface_finish");
    ASSERT_NE(cairoCode, nullptr);
    ASSERT_NE(LibraryOf(cairoCode).find("libcairo.so"), std::string::npos);
    EXPECT_TRUE(PlatformInsideCairo(cairoCode));
    EXPECT_TRUE(PlatformInsideCairo(static_cast<const char*>(cairoCode) + 16));
    EXPECT_FALSE(PlatformInsideCairo(reinterpret_cast<const void*>(&MakeOnePage)));
    EXPECT_FALSE(PlatformInsideCairo(dlsym(RTLD_DEFAULT, "zlibVersion")));
    EXPECT_FALSE(PlatformInsideCairo(dlsym(RTLD_DEFAULT, "gnu_get_libc_version")));
    EXPECT_FALSE(PlatformInsideCairo(nullptr));
    EXPECT_FALSE(PlatformInsideCairo(pdf.data())); // data, not code
}

// The deflate stand-in defines three of zlib's functions: the libcairo this process maps must need no other
// of zlib's, or cairo's streams would mix our calls and zlib's.
TEST(PlatformPdfSurface, CairoNeedsNoOtherZlibFunction)
{
    const std::string cairoPath = LibraryOf(dlsym(RTLD_DEFAULT, "cairo_version"));
    const std::string zlibPath = LibraryOf(dlsym(RTLD_DEFAULT, "zlibVersion"));
    ASSERT_FALSE(cairoPath.empty());
    ASSERT_FALSE(zlibPath.empty());
    DynamicSymbols cairo, zlib;
    ASSERT_TRUE(ReadDynamicSymbols(cairoPath, cairo)) << cairoPath;
    ASSERT_TRUE(ReadDynamicSymbols(zlibPath, zlib)) << zlibPath;
    // The reading itself: cairo's own functions are defined there, zlib's deflate among what it needs.
    EXPECT_EQ(cairo.defined.count("cairo_pdf_surface_create_for_stream"), 1u);
    EXPECT_EQ(zlib.defined.count("deflate"), 1u);
    EXPECT_EQ(cairo.undefined.count("deflateInit_"), 1u);
    const std::set<std::string> ours = {"deflateInit_", "deflate", "deflateEnd"};
    std::vector<std::string> others;
    for (const std::string& name : cairo.undefined)
        if (zlib.defined.count(name) && !ours.count(name))
            others.push_back(name);
    std::string names;
    for (const std::string& name : others)
        names += " " + name;
    EXPECT_TRUE(others.empty()) << "libcairo also calls zlib's" << names;
}
