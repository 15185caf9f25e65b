#pragma once

// Reading PDF files: documents, pages, objects, stream data and the inline images of page content. Holds no
// type of the PDF library underneath; nothing leaves this layer as an exception (a call that fails returns
// none, an empty result or a failure status). Values are handles: copies share the object, and every handle
// keeps its document alive.

#include "PdfOpenStatus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct PdfObjectImpl;
struct PdfFileImpl;

class PdfObject {
public:
    enum class Kind { None, Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Stream, Other };

    PdfObject();
    ~PdfObject();
    PdfObject(const PdfObject&);
    PdfObject& operator=(const PdfObject&);

    Kind GetKind() const;
    bool IsNone() const { return GetKind() == Kind::None; }
    bool IsNumber() const;
    bool IsInteger() const { return GetKind() == Kind::Integer; }
    bool IsName() const { return GetKind() == Kind::Name; }
    bool IsArray() const { return GetKind() == Kind::Array; }
    bool IsDictionary() const { return GetKind() == Kind::Dictionary; }
    bool IsStream() const { return GetKind() == Kind::Stream; }
    // A name without its slash ("DeviceRGB"); none for other kinds.
    bool IsNamed(std::string_view name) const;
    std::string Name() const;
    bool BooleanValue() const;
    int64_t IntegerValue() const; // an integer; 0 for other kinds
    double NumberValue() const; // an integer or a real; 0 for other kinds
    std::string StringBytes() const;
    size_t ArraySize() const;
    PdfObject ArrayItem(size_t index) const;
    // Numbers of an array (at most `limit`); the non-numbers among them end the list.
    std::vector<double> Numbers(size_t limit = SIZE_MAX) const;
    // Value of `key` (without slash) of a dictionary, or of a stream's dictionary; none when absent.
    PdfObject Get(std::string_view key) const;
    // Keys without slash, in byte order.
    std::vector<std::string> Keys() const;
    PdfObject StreamDictionary() const;
    // Object number and generation of an indirect object (number << 16 | generation); 0 for a direct one.
    uint64_t Id() const;

    std::shared_ptr<PdfObjectImpl> impl;
};

enum class PdfStreamFormat { Raw, JPEG, JPEG2000, CCITT, JBIG2, Unsupported, Unreadable };

struct PdfCCITTParameters {
    int64_t k = 0;
    int64_t columns = 1728;
    int64_t rows = 0;
    bool blackIs1 = false;
    bool encodedByteAlign = false;
    bool endOfLine = false;
    bool endOfBlock = true;
};

struct PdfStreamData {
    PdfStreamFormat format = PdfStreamFormat::Unreadable;
    std::vector<uint8_t> bytes; // decoded by the general filters; raw for JPEG, JPEG 2000, CCITT and JBIG2
    bool limitReached = false; // more bytes were there than `maxBytes`: `bytes` holds the first `maxBytes`
    PdfCCITTParameters ccitt;
    std::vector<uint8_t> jbig2Globals;
};

// The stream's data. The general filters (ASCIIHex, ASCII85, LZW, Flate with predictors, RunLength) are
// decoded; when the last filter is DCT, JPX, CCITTFax or JBIG2 the filters before it are decoded and the
// format names the last. Reading stops after `maxBytes` bytes (a Flate bomb costs no more than that). A
// filter that cannot be decoded is Unsupported; a stream that cannot be read is Unreadable. Room for
// `expectedBytes` (at most `maxBytes`) is taken before reading, so that bytes of the expected length are
// never moved while they grow.
PdfStreamData CopyStreamData(const PdfObject& stream, uint64_t maxBytes, uint64_t expectedBytes = 0);

// The stream's data as the file holds it, decrypted and with no filter applied, a window at a time: whole pieces
// (as the reading delivers them, which are the pieces the library's own decoders take) from byte `from`, where an
// earlier window ended, together at most `maxBytes` (at least one piece). Each window reads the stream again from
// its start. `pieces` run-length: `length` bytes, `count` times. `more`: the data goes on after the window;
// `failed`: the reading failed after the window's pieces (`readable` false: nothing could be read at all).
struct PdfEncodedPiece {
    uint32_t length = 0;
    uint32_t count = 0;
};
struct PdfEncodedStreamData {
    bool readable = false;
    bool more = false;
    bool failed = false;
    std::vector<uint8_t> bytes;
    std::vector<PdfEncodedPiece> pieces;
};
PdfEncodedStreamData CopyEncodedStreamData(const PdfObject& stream, uint64_t from, uint64_t maxBytes);

class PdfFile {
public:
    ~PdfFile();
    // Opens `path`, with `password` for an encrypted file (empty: none). A missing or wrong password gives
    // Locked. qpdf's words for a failure in `reason` (when given).
    static std::unique_ptr<PdfFile> Open(const std::string& path, const std::string& password,
        PdfOpenStatus* status = nullptr, std::string* reason = nullptr);

    // The same listing only pages first..last (1-based) of the page tree, met in order, a subtree whose /Count
    // ends before `first` passed over unread: listing every page of a long document reads every page object,
    // and qpdf keeps what it reads. Page(n) gives the pages listed, none before `first`; PageCount() is the number
    // of the last page listed.
    static std::unique_ptr<PdfFile> OpenPages(const std::string& path, const std::string& password, int64_t first,
        int64_t last, PdfOpenStatus* status = nullptr, std::string* reason = nullptr);

    int64_t PageCount() const;
    // Page `number` (1-based); none outside 1..PageCount().
    PdfObject Page(int64_t number) const;
    // The page's /Resources, inherited from its /Pages nodes when the page has none.
    PdfObject PageResources(const PdfObject& page) const;

    std::shared_ptr<PdfFileImpl> impl;

private:
    friend class PdfPageSequence;
    PdfFile() = default;
    static std::unique_ptr<PdfFile> FromImpl(std::shared_ptr<PdfFileImpl> impl);
};

// The pages of a document handed out one after another by a reader that holds only a stretch of them. qpdf keeps
// every object it has read until the document is closed, and reads a whole object stream for one object of it:
// a long document read through one reader ends up held whole. So the readers here read an object of an object
// stream alone (parsed from the stream's data, held only while a handle to it lives), and a reader gives way to a
// new one once it has made the heap grow by more than `stretchBytes`, or by four times what opening it took when
// that is more, or has handed out `stretchPages` pages; the old reader closes when the last object read through it
// is let go. Opening walks the page tree once, in the same way, and keeps only the number of each page.
// The pages are those qpdf lists for the whole document: a page tree that is not plain (a kid that is not an
// indirect dictionary, a node or page met twice, a node without a /Kids array or of the wrong /Type, a tree deeper
// than 128 nodes) is read through one reader that holds the whole document, as PdfFile::Open reads it.
class PdfPageSequence {
public:
    ~PdfPageSequence();
    // Opens `path` as PdfFile::Open does, with its status and reason.
    static std::unique_ptr<PdfPageSequence> Open(const std::string& path, const std::string& password,
        uint64_t stretchBytes, int64_t stretchPages, PdfOpenStatus* status = nullptr, std::string* reason = nullptr);

    int64_t PageCount() const;
    // Page `number` (1-based), asked in increasing order; none outside 1..PageCount(), or when the file can no
    // longer be opened.
    PdfObject Page(int64_t number);
    // The page's /Resources, as PdfFile::PageResources gives them.
    PdfObject PageResources(const PdfObject& page) const;
    // Whether the document is read whole (a page tree that is not plain, or none).
    bool Whole() const { return whole_; }
    // Readers opened so far, those of the walk of the page tree included.
    int64_t ReadersOpened() const { return readersOpened_; }

private:
    PdfPageSequence() = default;

    std::string path_;
    std::string password_;
    uint64_t stretchBytes_ = 0;
    int64_t stretchPages_ = 0;
    std::vector<uint64_t> pages_; // object and generation numbers (number << 16 | generation); empty: read whole
    std::unique_ptr<PdfFile> file_; // the current reader, or the whole document
    bool whole_ = false;
    uint64_t heapAtOpen_ = 0; // bytes in use when the current reader was opened
    int64_t pagesRead_ = 0; // pages handed out by the current reader
    int64_t readersOpened_ = 0;
};

// The operands met since the content stream's last operator.
struct PdfScanState {
    std::vector<PdfObject> operands;
};
// Pops the top operand when it is a dictionary and discards it; false when it is not one.
bool PopDictionaryOperand(PdfScanState* state);

enum class PdfScanStatus { Scanned, TooLarge, Failed };

// The inline images of the page's own content streams, in content order, each delivered as a stream whose
// dictionary has the full key and filter names (BPC -> BitsPerComponent, Fl -> FlateDecode, ...); colour
// space abbreviations stay. Content longer than `maxBytes` decoded is not scanned (TooLarge).
PdfScanStatus ScanInlineImages(
    const PdfObject& page, uint64_t maxBytes, const std::function<void(const PdfObject& image)>& callback);
