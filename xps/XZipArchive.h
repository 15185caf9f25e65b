#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class XStream;

// One item of the package's central directory. Sizes and offsets are below 2^31 (the reader refuses others).
struct XZipEntry {
    // The item name exactly as stored, no decoding; NUL-terminated (name.data() is a C string) in the name
    // storage of the archive that read it, and valid as long as that archive.
    std::string_view name;
    int64_t headerOffset = 0; // offset of the item's local file header
    int64_t compressedSize = 0;
    int64_t size = 0; // bytes after inflation
};

// The bytes of one part, followed by one NUL (data holds size + 1 bytes, zero-filled before it is written),
// so that textual parts can be parsed in place. Owns its bytes; independent of the archive it came from.
struct XPSPart {
    // Tag for the constructor that clears only the size and the data (for a buffer the caller fills itself).
    struct Unnamed {};

    XPSPart() = default;
    explicit XPSPart(Unnamed) {}
    // A copy of `name` and a zeroed buffer of size + 1 bytes.
    XPSPart(std::string_view name, int64_t size);

    std::string name; // the name as the caller asked for it, leading "/" included
    int64_t size = 0;
    std::unique_ptr<uint8_t[]> data;
};

// Reads a ZIP package (APPNOTE 6.3, with the ZIP64 extensions) through an XStream: finds the end of the
// central directory, reads the directory into a table sorted by name without regard to ASCII case, and hands
// out whole parts, joining the pieces of interleaved parts ("name/[k].piece" ... "name/[n].last.piece").
// Reads only. Every failure is an XError with the reader's code, most preceded by a message on standard
// error; no allocation is taken from a declared size that the file's bytes do not back.
// Serves one thread at a time: every read moves the one stream position.
class XZipArchive {
public:
    XZipArchive() = default;
    ~XZipArchive();
    XZipArchive(const XZipArchive&) = delete;
    XZipArchive& operator=(const XZipArchive&) = delete;

    // Opens the file at the UTF-8 path as the archive's stream (-101 when it cannot be opened); true otherwise.
    bool OpenFile(const char* path);
    // The same for a filesystem path and for a string.
    bool OpenFilePath(const std::filesystem::path& path);
    bool OpenFileString(const std::string& path);
    // Makes `stream` the archive's stream; the archive owns it from now on and deletes it.
    void SetStream(XStream* stream);

    // Reads the central directory into `entries` and sorts it. A file without an end record keeps an empty
    // table. After a throw the table is partial and unsorted: discard the archive.
    void ReadDirectory();
    // Whether the last ReadDirectory found an end-of-central-directory record (the stream is a ZIP file).
    bool HasEndRecord() const { return m_HasEndRecord; }
    // The entry named `name` (ASCII case ignored), or null.
    const XZipEntry* FindEntry(std::string_view name) const;
    // The whole part `name` (one leading "/" ignored for the lookup), from its item or joined from its pieces.
    std::unique_ptr<XPSPart> ReadPart(std::string_view name);
    // Writes the item's `size` bytes (stored or inflated) to `destination`; what a stream that ends early does
    // not give is written as zeros.
    void ExtractEntry(const XZipEntry& entry, uint8_t* destination);
    // The same, where the data may end at most `allowedShortfall` bytes early (zeros written for them); more
    // is -103.
    void ExtractEntry(const XZipEntry& entry, uint8_t* destination, int64_t allowedShortfall);

    XStream* stream = nullptr;
    std::vector<XZipEntry> entries;
    int64_t entryCount = 0;

private:
    int64_t FileSize();
    int64_t FindEndRecord(int64_t fileSize);
    void ReadCentralDirectory(int64_t endOffset);
    // Reads the item's local header and checks that its data lies inside the file and that its declared size
    // is one the data can give; returns the offset of the data and its method.
    struct ItemData {
        int64_t offset;
        int method;
    };
    ItemData LocateData(const XZipEntry& entry);

    // Room for a name of `length` bytes, NUL-terminated, in the name storage. Names live in a few large
    // blocks rather than one allocation each: a directory of 10^5 items stays compact and frees at once.
    char* NewName(size_t length);

    int64_t m_FileSize = -1;
    bool m_HasEndRecord = false;
    std::vector<std::unique_ptr<char[]>> m_NameBlocks;
    size_t m_BlockUsed = 0;
    size_t m_BlockSize = 0;
};

// True when the archive holds `name` (one leading "/" ignored) as an item or as an interleaved part.
bool ZipHasPart(const XZipArchive* archive, std::string_view name);

// One failure line on standard error, "<text> (code <code>)" and a newline, remembered on this thread so that
// a caller catching the same code does not print a second line for it (XPSTakePrintedFailure).
void XPSPrintFailure(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Whether the last line XPSPrintFailure printed on this thread was for `code`; forgets it either way.
bool XPSTakePrintedFailure(int32_t code);
