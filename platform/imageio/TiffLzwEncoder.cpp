#include "imageio/TiffLzwEncoder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEndOfInformation = 257;
constexpr uint32_t kFirstCode = 258;
constexpr int kMinBits = 9;
constexpr int kMaxBits = 12;
// The table is started again once this code would be made: the last code a 12-bit table holds without the
// reader's next entry reaching 4095.
constexpr uint32_t kFullTable = (1u << kMaxBits) - 2;
constexpr uint32_t kGenerations = 1u << 12;

// Codes packed most significant bit first into room made beforehand.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : m_Start(out), m_Out(out) {}
    void Put(uint32_t code, int bits)
    {
        m_Buffer = (m_Buffer << bits) | code;
        m_Count += bits;
        while (m_Count >= 8) {
            m_Count -= 8;
            *m_Out++ = static_cast<uint8_t>(m_Buffer >> m_Count);
        }
    }
    // The bytes written, the last one padded with zero bits.
    size_t Finish()
    {
        if (m_Count > 0)
            *m_Out++ = static_cast<uint8_t>(m_Buffer << (8 - m_Count));
        m_Count = 0;
        return static_cast<size_t>(m_Out - m_Start);
    }

private:
    uint8_t* m_Start;
    uint8_t* m_Out;
    uint64_t m_Buffer = 0;
    int m_Count = 0;
};

template <int hashBits>
uint32_t HashOf(uint32_t key)
{
    return (key * 2654435761u) >> (32 - hashBits);
}

} // namespace

TiffLzwEncoder::TiffLzwEncoder() : m_Slots(size_t(1) << kHashBits), m_RunCodes(size_t(1) << kMaxBits) {}

void TiffLzwEncoder::NewTable()
{
    if (++m_Generation == kGenerations) {
        // Every generation has been used: the slots are emptied once and counting starts again.
        std::fill(m_Slots.begin(), m_Slots.end(), Slot());
        m_Generation = 1;
    }
}

size_t TiffLzwEncoder::EncodeStrip(const uint8_t* bytes, size_t length, std::vector<uint8_t>& out)
{
    // At most one code of 12 bits a byte, a Clear code every few thousand codes, and four more codes.
    const size_t codes = length + length / 1024 + 4;
    if (out.size() < codes / 2 * 3 + 3)
        out.resize(codes / 2 * 3 + 3);
    BitWriter writer(out.data());
    int bits = kMinBits;
    writer.Put(kClear, bits);
    if (length == 0) {
        writer.Put(kEndOfInformation, bits);
        return writer.Finish();
    }
    NewTable();
    const uint32_t mask = (1u << kHashBits) - 1;
    uint32_t next = kFirstCode;
    uint32_t stamp = m_Generation << 20;
    Slot* slots = m_Slots.data();
    // Runs of zeros (flat areas once differenced) take a road of their own: the codes of 1, 2, ... zeros are
    // made one after another, so the table holds them for every length up to `longestRun`, found without
    // hashing, and a run ahead is measured in words.
    uint16_t* runCodes = m_RunCodes.data();
    uint32_t longestRun = 1;
    runCodes[1] = 0;
    uint32_t prefix = bytes[0];
    uint32_t run = prefix == 0 ? 1 : 0; // the zeros `prefix` stands for, when it stands for zeros only
    // After a code is written and entry `next` made: a new width, or a new table once it is full.
    const auto grow = [&] {
        ++next;
        if (next == kFullTable) {
            writer.Put(kClear, bits);
            bits = kMinBits;
            next = kFirstCode;
            NewTable();
            stamp = m_Generation << 20;
            longestRun = 1;
        } else if (next > (1u << bits) - 1) {
            ++bits;
        }
    };
    size_t i = 1;
    while (i < length) {
        if (run != 0) {
            const size_t limit = std::min<size_t>(longestRun - run, length - i);
            size_t zeros = 0;
            while (zeros + 8 <= limit) {
                uint64_t word;
                std::memcpy(&word, bytes + i + zeros, 8);
                if (word != 0)
                    break;
                zeros += 8;
            }
            while (zeros < limit && bytes[i + zeros] == 0)
                ++zeros;
            if (zeros != 0) {
                run += static_cast<uint32_t>(zeros);
                prefix = runCodes[run];
                i += zeros;
                if (i == length)
                    break;
            }
            if (bytes[i] == 0) {
                // One zero more than the table holds: its code is made here.
                writer.Put(prefix, bits);
                runCodes[++longestRun] = static_cast<uint16_t>(next);
                grow();
                prefix = 0;
                run = 1;
                ++i;
                continue;
            }
        }
        const uint32_t c = bytes[i++];
        const uint32_t key = stamp | (prefix << 8) | c;
        uint32_t h = HashOf<kHashBits>(key);
        bool found = false;
        for (;;) {
            const Slot& slot = slots[h];
            if (slot.key == key) {
                prefix = slot.code;
                found = true;
                break;
            }
            if ((slot.key & 0xFFF00000u) != stamp)
                break; // an empty slot of this table
            h = (h + 1) & mask;
        }
        if (found) {
            run = 0;
            continue;
        }
        writer.Put(prefix, bits);
        slots[h].key = key;
        slots[h].code = static_cast<uint16_t>(next);
        grow();
        prefix = c;
        run = c == 0 ? 1 : 0;
    }
    writer.Put(prefix, bits);
    // The reader adds an entry for the last code too: the end code takes the width that entry leads to.
    ++next;
    if (next == kFullTable) {
        writer.Put(kClear, bits);
        bits = kMinBits;
    } else if (next > (1u << bits) - 1) {
        ++bits;
    }
    writer.Put(kEndOfInformation, bits);
    return writer.Finish();
}

void TiffHorizontalDifference(const uint8_t* in, uint8_t* out, size_t samples, int samplesPerPixel)
{
    const size_t first = std::min(samples, static_cast<size_t>(samplesPerPixel));
    for (size_t i = 0; i < first; ++i)
        out[i] = in[i];
    for (size_t i = first; i < samples; ++i)
        out[i] = static_cast<uint8_t>(in[i] - in[i - static_cast<size_t>(samplesPerPixel)]);
}
