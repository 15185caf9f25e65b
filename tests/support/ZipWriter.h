#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Writes ZIP archives (APPNOTE 6.3) in memory or on disk for tests: stored and deflated items with their
// right CRC-32 (so that unzip and other independent tools accept them), interleaved XPS parts split into
// "[k].piece" items, an archive comment, the ZIP64 form, and overrides of any field of the central directory
// and end records for hostile cases. Items are written in the order added (or the order given with
// SetPhysicalOrder); the central directory lists them in the same order.
class ZipWriter {
public:
    // Per-item overrides of what the writer would put in the headers. Unset fields take the right value.
    struct Item {
        std::string name;
        std::string data; // the item's content (uncompressed)
        uint16_t method = 8; // 0 stored, 8 deflated; any other value stores `data` as it is under that number
        std::optional<std::string> rawData; // bytes written as the item's data in place of `data`'s encoding
        bool zip64 = false; // 0xFFFFFFFF sizes and offset, the real values in a ZIP64 extra field

        // Central directory record.
        std::optional<uint32_t> cdSignature;
        std::optional<uint16_t> cdMethod;
        std::optional<uint32_t> cdCompressedSize;
        std::optional<uint32_t> cdSize;
        std::optional<uint32_t> cdHeaderOffset;
        std::optional<std::string> cdExtra; // raw extra-field bytes (replace the ZIP64 field too)
        std::string cdComment;
        // Local file header.
        std::optional<uint32_t> localSignature;
        std::optional<uint16_t> localMethod;
        std::string localExtra; // raw extra-field bytes in the local header
        std::optional<uint16_t> localExtraLength; // the length field, whatever bytes follow
    };

    // Overrides of the end records. Unset fields take the right value.
    struct End {
        std::optional<uint32_t> signature;
        std::optional<uint16_t> diskEntries;
        std::optional<uint16_t> count;
        std::optional<uint32_t> cdSize;
        std::optional<uint32_t> cdOffset;
        std::optional<uint16_t> commentLength;
        std::string trailing; // bytes after the comment

        // ZIP64 end record and locator (written when the archive is ZIP64).
        bool omitLocator = false;
        std::optional<uint32_t> locatorSignature;
        std::optional<uint64_t> locatorRecordOffset;
        std::optional<uint32_t> zip64Signature;
        std::optional<uint64_t> zip64DiskEntries;
        std::optional<uint64_t> zip64Count;
        std::optional<uint64_t> zip64CdSize;
        std::optional<uint64_t> zip64CdOffset;
    };

    // Adds an item and returns it for overrides (valid until the next Add).
    Item& Add(const std::string& name, const std::string& data, uint16_t method = 8);

    // Adds `name` as an interleaved part of `pieces` items "name/[0].piece" ... "name/[n-1].last.piece"
    // (pieces as even as possible; n >= 1). Returns the index of the first piece item.
    size_t AddInterleaved(const std::string& name, const std::string& data, size_t pieces, uint16_t method = 8);

    // Writes the items in this order of their indices (a permutation), e.g. pieces out of order.
    void SetPhysicalOrder(std::vector<size_t> order) { m_Order = std::move(order); }

    Item& item(size_t index) { return m_Items.at(index); }
    size_t itemCount() const { return m_Items.size(); }

    void SetComment(const std::string& comment) { m_Comment = comment; }
    // Bytes written before the first item (as a self-extractor stub would be).
    void SetPrefix(const std::string& prefix) { m_Prefix = prefix; }
    // The ZIP64 form: end record count 0xFFFF and offset 0xFFFFFFFF, the ZIP64 end record and its locator.
    // Archives of more than 65534 items use it by themselves.
    void SetZip64(bool zip64) { m_Zip64 = zip64; }
    // Every item with 0xFFFFFFFF fields and the ZIP64 extra field.
    void SetZip64Items(bool zip64Items) { m_Zip64Items = zip64Items; }
    End& end() { return m_End; }

    std::string Build() const;
    // The first `length` bytes of Build().
    std::string BuildTruncated(size_t length) const;
    void WriteFile(const std::filesystem::path& path) const;

    // Raw deflate (window bits -15) and the ZIP CRC-32 of `data`, for tests that craft item data.
    static std::string Deflate(const std::string& data, int level = 6);
    static uint32_t Crc32(const std::string& data);

private:
    std::vector<Item> m_Items;
    std::vector<size_t> m_Order;
    std::string m_Comment;
    std::string m_Prefix;
    bool m_Zip64 = false;
    bool m_Zip64Items = false;
    End m_End;
};
