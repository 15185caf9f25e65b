/*
 * Assembles a ZIP archive in memory from items added in order, with any header field open to an
 * override so that tests can build both valid and broken archives. Build makes two passes over the
 * same physical order. The first writes each local header and payload and records its offset,
 * sizes and CRC in a Written entry. The second reads those entries back to write the central
 * directory, then the end records follow. Deflate and Crc32 produce the encoded payload and
 * checksum, and BuildTruncated and WriteFile both start from Build.
 */
#include "ZipWriter.h"

#include <zlib.h>

#include <fstream>
#include <numeric>
#include <stdexcept>

namespace {

// Little-endian, as every ZIP field is: 0x1234 appends 0x34 then 0x12.
void Put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void Put64(std::string& out, uint64_t v)
{
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01
constexpr uint32_t kMax32 = 0xFFFFFFFFu;

// What the local pass learned about one item, kept by item index rather than by physical position
// so that the central directory pass can find it again in any order.
struct Written {
    uint64_t offset = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint16_t method = 0;
};

} // namespace

// The reference points into m_Items, so a later Add may reallocate the vector and leave it
// dangling.
ZipWriter::Item& ZipWriter::Add(const std::string& name, const std::string& data, uint16_t method)
{
    Item item;
    item.name = name;
    item.data = data;
    item.method = method;
    m_Items.push_back(std::move(item));
    return m_Items.back();
}

size_t ZipWriter::AddInterleaved(const std::string& name, const std::string& data, size_t pieces, uint16_t method)
{
    if (pieces == 0)
        throw std::invalid_argument("AddInterleaved: at least one piece");
    size_t first = m_Items.size();
    size_t offset = 0;
    for (size_t k = 0; k < pieces; ++k) {
        // The remainder goes one byte at a time to the first pieces: 10 bytes in 3 pieces gives 4,
        // 3 and 3 bytes, named "[0].piece", "[1].piece" and "[2].last.piece".
        size_t length = data.size() / pieces + (k < data.size() % pieces ? 1 : 0);
        std::string pieceName = name + "/[" + std::to_string(k) + (k + 1 == pieces ? "].last.piece" : "].piece");
        Add(pieceName, data.substr(offset, length), method);
        offset += length;
    }
    return first;
}

std::string ZipWriter::Deflate(const std::string& data, int level)
{
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header or trailer, which is the form ZIP
    // method 8 stores.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The buffer is sized from deflateBound so that a single Z_FINISH call can emit the whole
    // stream. Anything short of Z_STREAM_END is treated as failure.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

uint32_t ZipWriter::Crc32(const std::string& data)
{
    // Starts from the initial CRC value that zlib returns for a null buffer.
    uLong crc = crc32(0L, Z_NULL, 0);
    // crc32 takes 32-bit lengths; feed large inputs in blocks.
    size_t done = 0;
    while (done < data.size()) {
        size_t n = std::min<size_t>(data.size() - done, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + done), static_cast<uInt>(n));
        done += n;
    }
    return static_cast<uint32_t>(crc);
}

std::string ZipWriter::Build() const
{
    // With no order set, the items go out in the order they were added. Only the size of a given
    // order is checked here, and an index out of range throws from at().
    std::vector<size_t> order = m_Order;
    if (order.empty()) {
        order.resize(m_Items.size());
        std::iota(order.begin(), order.end(), size_t{0});
    }
    if (order.size() != m_Items.size())
        throw std::invalid_argument("SetPhysicalOrder: not a permutation of the items");

    // 65535 or more items cannot be counted in the 16-bit end record fields, so the ZIP64 records
    // are switched on by themselves.
    bool zip64 = m_Zip64 || m_Items.size() >= 0xFFFF;
    std::string out = m_Prefix;
    std::vector<Written> written(m_Items.size());

    for (size_t index : order) {
        const Item& item = m_Items.at(index);
        Written& w = written[index];
        std::string payload;
        if (item.rawData)
            payload = *item.rawData;
        else if (item.method == 8)
            payload = Deflate(item.data);
        else
            payload = item.data;
        w.offset = out.size();
        w.compressedSize = payload.size();
        // The size and CRC always describe item.data, even when rawData replaces the payload, so
        // only the compressed size follows what is actually written.
        w.size = item.data.size();
        w.crc = Crc32(item.data);
        w.method = item.method;
        bool big = item.zip64 || m_Zip64Items;

        std::string localExtra = item.localExtra;
        // A given localExtra suppresses the generated ZIP64 field. The generated field is header 1
        // with length 16 and carries the size first, then the compressed size, for 20 bytes in
        // all.
        if (big && localExtra.empty()) {
            Put16(localExtra, 1);
            Put16(localExtra, 16);
            Put64(localExtra, w.size);
            Put64(localExtra, w.compressedSize);
        }
        Put32(out, item.localSignature.value_or(kLocalSignature));
        Put16(out, big ? 45 : 20); // version needed
        Put16(out, 0); // flags
        Put16(out, item.localMethod.value_or(item.method));
        Put16(out, 0); // time
        Put16(out, kDosDate);
        Put32(out, w.crc);
        Put32(out, big ? kMax32 : static_cast<uint32_t>(w.compressedSize));
        Put32(out, big ? kMax32 : static_cast<uint32_t>(w.size));
        Put16(out, static_cast<uint32_t>(item.name.size()));
        // An override here can make the length disagree with the bytes that follow.
        Put16(out, item.localExtraLength.value_or(static_cast<uint16_t>(localExtra.size())));
        out += item.name;
        out += localExtra;
        out += payload;
    }

    // The directory starts right after the last payload, so its offset counts any prefix bytes as
    // well.
    uint64_t cdOffset = out.size();
    for (size_t index : order) {
        const Item& item = m_Items.at(index);
        const Written& w = written[index];
        bool big = item.zip64 || m_Zip64Items;
        std::string extra;
        if (item.cdExtra) {
            extra = *item.cdExtra;
        } else if (big) {
            Put16(extra, 1);
            Put16(extra, 24);
            Put64(extra, w.size);
            Put64(extra, w.compressedSize);
            Put64(extra, w.offset);
        }
        Put32(out, item.cdSignature.value_or(kCentralSignature));
        Put16(out, (3 << 8) | (big ? 45 : 20)); // made by: Unix
        Put16(out, big ? 45 : 20); // version needed
        Put16(out, 0); // flags
        Put16(out, item.cdMethod.value_or(item.method));
        Put16(out, 0);
        Put16(out, kDosDate);
        Put32(out, w.crc);
        Put32(out, item.cdCompressedSize.value_or(big ? kMax32 : static_cast<uint32_t>(w.compressedSize)));
        Put32(out, item.cdSize.value_or(big ? kMax32 : static_cast<uint32_t>(w.size)));
        Put16(out, static_cast<uint32_t>(item.name.size()));
        Put16(out, static_cast<uint32_t>(extra.size()));
        Put16(out, static_cast<uint32_t>(item.cdComment.size()));
        Put16(out, 0); // disk number start
        Put16(out, 0); // internal attributes
        // The Unix mode sits in the high 16 bits, matching the Unix "made by" byte set above.
        Put32(out, 0100644u << 16); // external attributes: a regular file, rw-r--r--
        Put32(out, item.cdHeaderOffset.value_or(big ? kMax32 : static_cast<uint32_t>(w.offset)));
        out += item.name;
        out += extra;
        out += item.cdComment;
    }
    uint64_t cdSize = out.size() - cdOffset;
    uint64_t count = m_Items.size();

    if (zip64) {
        uint64_t recordOffset = out.size();
        Put32(out, m_End.zip64Signature.value_or(kZip64EndSignature));
        // Counts the fields after this one: 2+2+4+4+8+8+8+8 = 44.
        Put64(out, 44); // size of the rest of the record
        Put16(out, (3 << 8) | 45);
        Put16(out, 45);
        Put32(out, 0); // this disk
        Put32(out, 0); // disk of the directory
        Put64(out, m_End.zip64DiskEntries.value_or(count));
        Put64(out, m_End.zip64Count.value_or(count));
        Put64(out, m_End.zip64CdSize.value_or(cdSize));
        Put64(out, m_End.zip64CdOffset.value_or(cdOffset));
        if (!m_End.omitLocator) {
            Put32(out, m_End.locatorSignature.value_or(kZip64LocatorSignature));
            Put32(out, 0);
            // The locator points back at the start of the ZIP64 end record, captured before that
            // record was written.
            Put64(out, m_End.locatorRecordOffset.value_or(recordOffset));
            Put32(out, 1); // total disks
        }
    }
    Put32(out, m_End.signature.value_or(kEndSignature));
    Put16(out, 0);
    Put16(out, 0);
    // In the ZIP64 form the classic fields hold the 0xFFFF and 0xFFFFFFFF markers, and readers
    // take the real values from the ZIP64 record.
    uint16_t count16 = zip64 ? 0xFFFF : static_cast<uint16_t>(count);
    Put16(out, m_End.diskEntries.value_or(count16));
    Put16(out, m_End.count.value_or(count16));
    Put32(out, m_End.cdSize.value_or(zip64 ? kMax32 : static_cast<uint32_t>(cdSize)));
    Put32(out, m_End.cdOffset.value_or(zip64 ? kMax32 : static_cast<uint32_t>(cdOffset)));
    Put16(out, m_End.commentLength.value_or(static_cast<uint16_t>(m_Comment.size())));
    out += m_Comment;
    out += m_End.trailing;
    return out;
}

std::string ZipWriter::BuildTruncated(size_t length) const
{
    std::string bytes = Build();
    // A length at or past the end returns the whole archive unchanged.
    if (length < bytes.size())
        bytes.resize(length);
    return bytes;
}

void ZipWriter::WriteFile(const std::filesystem::path& path) const
{
    std::string bytes = Build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failure to open and a failure to write raise the same error.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}
