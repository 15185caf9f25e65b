// The test archives must be real ZIP files: Debian's unzip, an independent reader, checks what ZipWriter makes.
#include "ZipWriter.h"
#include "TempDir.h"
#include "ZipTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ziptest::Content;
using ziptest::RunShell;

// Parameterised by archive form, so each instance writes and checks one kind of archive with the
// same contents.
class ZipArchiveWriter : public ::testing::TestWithParam<int> {};

TEST_P(ZipArchiveWriter, UnzipAcceptsArchive)
{
    int form = GetParam(); // 0 stored, 1 deflated, 2 ZIP64 form with ZIP64 items
    TempDir dir;
    ZipWriter zip;
    // Method 0 stores and 8 deflates; forms 1 and 2 both deflate, and form 2 adds the ZIP64
    // records on top.
    uint16_t method = form == 0 ? 0 : 8;
    zip.Add("FixedDocumentSequence.fdseq", Content(3000, 1), method);
    zip.Add("Documents/1/Pages/1.fpage", Content(70000, 2), method);
    zip.AddInterleaved("Documents/1/Resources/big.png", Content(10000, 3), 3, method);
    zip.Add("empty.txt", "", method);
    zip.SetComment("made by ZipWriter");
    if (form == 2) {
        zip.SetZip64(true);
        zip.SetZip64Items(true);
    }
    auto path = dir / "a.zip";
    zip.WriteFile(path);
    // unzip -t checks every entry's data, -qq silences success, and stderr is merged so a
    // failure's message shows in the assertion.
    auto [status, output] = RunShell("unzip -t -qq '" + path.string() + "' 2>&1");
    EXPECT_EQ(status, 0) << output;
    auto [status2, page] = RunShell("unzip -p '" + path.string() + "' Documents/1/Pages/1.fpage");
    EXPECT_EQ(status2, 0);
    EXPECT_TRUE(page == Content(70000, 2));
    // unzip reads brackets as a character class, so each ? stands for one bracket around the piece
    // index; piece 2 is expected to hold bytes from 6667 on.
    auto [status3, piece] = RunShell("unzip -p '" + path.string() + "' 'Documents/1/Resources/big.png/?2?.last.piece'");
    EXPECT_EQ(status3, 0);
    EXPECT_TRUE(piece == Content(10000, 3).substr(6667));
}

// One instance per form: stored, deflated, ZIP64.
INSTANTIATE_TEST_SUITE_P(Forms, ZipArchiveWriter, ::testing::Values(0, 1, 2));

} // namespace
