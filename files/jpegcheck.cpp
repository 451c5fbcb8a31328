#include "jpegcheck.h"

#include "translate.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// The markers that the check tells apart.
constexpr uchar startOfImage = 0xd8;
constexpr uchar endOfImage = 0xd9;
constexpr uchar startOfScan = 0xda;
constexpr uchar huffmanTables = 0xc4;
constexpr uchar restartInterval = 0xdd;
constexpr uchar baselineFrame = 0xc0;
constexpr uchar extendedFrame = 0xc1;

// Bytes that a decoder may already have taken into its bit buffer past the last block without a word:
// more than these after the data are damage.
constexpr qsizetype toleratedTrailingBytes = 8;

bool isRestart(uchar marker)
{
    return marker >= 0xd0 && marker <= 0xd7;
}

// A start of frame other than a sequential Huffman-coded one (progressive, lossless, arithmetic).
bool isOtherFrame(uchar marker)
{
    return marker >= 0xc2 && marker <= 0xcf && marker != huffmanTables && marker != 0xc8 && marker != 0xcc;
}

QString endsEarly()
{
    return tr("it ends before the picture does");
}

// One Huffman table, for decoding code by code: the codes of each length are consecutive.
struct HuffmanTable
{
    bool defined = false;
    std::array<int, 17> firstCode{};  // by code length
    std::array<int, 17> count{};
    std::array<int, 17> firstIndex{}; // into symbols
    std::array<uchar, 256> symbols{};
};

// Reads a table's counts and symbols from at; returns false where they do not fit the segment.
bool readTable(const QByteArray &file, qsizetype &at, qsizetype end, HuffmanTable *table)
{
    if (at + 16 > end)
        return false;
    int code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = uchar(file.at(at + length - 1));
        table->firstCode[size_t(length)] = code;
        table->count[size_t(length)] = count;
        table->firstIndex[size_t(length)] = index;
        index += count;
        code = (code + count) << 1;
    }
    at += 16;
    if (index > 256 || at + index > end)
        return false;
    for (int k = 0; k < index; ++k)
        table->symbols[size_t(k)] = uchar(file.at(at + k));
    at += index;
    table->defined = true;
    return true;
}

// The bits of compressed data, without the zero byte stuffed after each 0xff; stops at a marker.
class BitReader
{
public:
    BitReader(const QByteArray &file, qsizetype at) : file(file), at(at) {}

    // The next bits as a number; false at a marker or at the end of the file.
    bool read(int count, int *value)
    {
        int result = 0;
        for (int k = 0; k < count; ++k) {
            if (bitsLeft == 0 && !nextByte())
                return false;
            --bitsLeft;
            result = result << 1 | ((current >> bitsLeft) & 1);
        }
        *value = result;
        return true;
    }

    // The next symbol of the table: its value, -1 for a code that the table does not have, -2 at a
    // marker or at the end of the file.
    int symbol(const HuffmanTable &table)
    {
        int code = 0;
        for (int length = 1; length <= 16; ++length) {
            int bit = 0;
            if (!read(1, &bit))
                return -2;
            code = code << 1 | bit;
            const int offset = code - table.firstCode[size_t(length)];
            if (offset >= 0 && offset < table.count[size_t(length)])
                return table.symbols[size_t(table.firstIndex[size_t(length)] + offset)];
        }
        return -1;
    }

    // Leaves the rest of the byte and goes to the next marker (or the end of the file); returns the
    // whole bytes passed over.
    qsizetype skipToMarker()
    {
        bitsLeft = 0;
        qsizetype passed = 0;
        while (at < file.size()) {
            if (uchar(file.at(at)) == 0xff) {
                if (at + 1 < file.size() && file.at(at + 1) == 0) {
                    passed += 2;
                    at += 2;
                    continue;
                }
                break;
            }
            ++passed;
            ++at;
        }
        return passed;
    }

    qsizetype position() const { return at; }
    bool atEnd() const { return at >= file.size(); }

private:
    bool nextByte()
    {
        if (at >= file.size())
            return false;
        const uchar byte = uchar(file.at(at));
        if (byte == 0xff) {
            if (at + 1 >= file.size() || file.at(at + 1) != 0)
                return false; // a marker
            ++at;
        }
        ++at;
        current = byte;
        bitsLeft = 8;
        return true;
    }

    const QByteArray &file;
    qsizetype at;
    uchar current = 0;
    int bitsLeft = 0;
};

struct Component
{
    int id = 0;
    int horizontal = 1; // sampling factors
    int vertical = 1;
};

struct Frame
{
    bool sequentialHuffman = false;
    int width = 0;
    int height = 0;
    std::vector<Component> components;
};

bool readFrame(const QByteArray &file, qsizetype at, qsizetype end, Frame *frame)
{
    if (end - at < 6)
        return false;
    frame->height = uchar(file.at(at + 1)) << 8 | uchar(file.at(at + 2));
    frame->width = uchar(file.at(at + 3)) << 8 | uchar(file.at(at + 4));
    const int count = uchar(file.at(at + 5));
    if (end - at < 6 + 3 * count)
        return false;
    frame->components.clear();
    for (int c = 0; c < count; ++c) {
        const qsizetype place = at + 6 + 3 * c;
        const uchar factors = uchar(file.at(place + 1));
        frame->components.push_back({uchar(file.at(place)), factors >> 4, factors & 15});
        if ((factors >> 4) == 0 || (factors & 15) == 0)
            return false;
    }
    return count > 0;
}

int divideUp(int value, int divisor)
{
    return (value + divisor - 1) / divisor;
}

// One block's codes: the DC difference, then the AC coefficients up to the end of the block.
// Empty, or what is wrong.
QString readBlock(BitReader &bits, const HuffmanTable &dc, const HuffmanTable &ac)
{
    const auto lost = [&bits](int symbol) {
        if (symbol == -1)
            return tr("its compressed data holds a code that its tables do not define");
        return bits.atEnd() ? endsEarly() : tr("its compressed data ends before the picture does");
    };
    int value = 0;
    const int size = bits.symbol(dc);
    if (size < 0)
        return lost(size);
    if (size > 16)
        return tr("its compressed data holds a code that its tables do not define");
    if (!bits.read(size, &value))
        return lost(-2);
    for (int k = 1; k < 64;) {
        const int symbol = bits.symbol(ac);
        if (symbol < 0)
            return lost(symbol);
        const int run = symbol >> 4;
        const int bitCount = symbol & 15;
        if (bitCount == 0) {
            if (run != 15)
                break; // the end of the block
            k += 16;
            continue;
        }
        if (!bits.read(bitCount, &value))
            return lost(-2);
        k += run + 1;
    }
    return QString();
}

// The compressed data of one scan of a sequential Huffman-coded frame, from at (just after the
// scan's header) to the marker after it, where at is left. Empty, or what is wrong.
QString readScan(const QByteArray &file, qsizetype &at, const Frame &frame, const QByteArray &header,
                 const HuffmanTable dcTables[4], const HuffmanTable acTables[4])
{
    const int count = uchar(header.at(0));
    std::vector<int> blockComponents; // per block of an MCU: its component's scan index
    std::vector<int> dcOf;
    std::vector<int> acOf;
    int largestHorizontal = 1;
    int largestVertical = 1;
    for (const Component &component : frame.components) {
        largestHorizontal = std::max(largestHorizontal, component.horizontal);
        largestVertical = std::max(largestVertical, component.vertical);
    }
    int mcuCount = 0;
    for (int s = 0; s < count; ++s) {
        const int id = uchar(header.at(1 + 2 * s));
        const uchar tables = uchar(header.at(2 + 2 * s));
        const auto component = std::find_if(frame.components.begin(), frame.components.end(),
                                            [id](const Component &c) { return c.id == id; });
        if (component == frame.components.end() || (tables >> 4) > 3 || (tables & 15) > 3)
            return tr("a scan names a component or table that the file does not have");
        dcOf.push_back(tables >> 4);
        acOf.push_back(tables & 15);
        if (!dcTables[tables >> 4].defined || !acTables[tables & 15].defined)
            return tr("a scan names a component or table that the file does not have");
        if (count == 1) {
            // One component alone: its own blocks, one to an MCU.
            const int columns = divideUp(divideUp(frame.width * component->horizontal, largestHorizontal), 8);
            const int rows = divideUp(divideUp(frame.height * component->vertical, largestVertical), 8);
            mcuCount = columns * rows;
            blockComponents.push_back(0);
        } else {
            mcuCount = divideUp(frame.width, 8 * largestHorizontal) * divideUp(frame.height, 8 * largestVertical);
            for (int b = 0; b < component->horizontal * component->vertical; ++b)
                blockComponents.push_back(s);
        }
    }

    BitReader bits(file, at);
    for (int mcu = 0; mcu < mcuCount; ++mcu) {
        for (const int s : blockComponents) {
            const QString damage = readBlock(bits, dcTables[dcOf[size_t(s)]], acTables[acOf[size_t(s)]]);
            if (!damage.isEmpty())
                return damage;
        }
    }
    const qsizetype trailing = bits.skipToMarker();
    at = bits.position();
    if (bits.atEnd())
        return endsEarly();
    if (trailing > toleratedTrailingBytes)
        return tr("%1 bytes follow the last block of a scan").arg(trailing);
    return QString();
}

// Past compressed data whose blocks are not read: up to the next marker that is not a restart.
QString skipScan(const QByteArray &file, qsizetype &at)
{
    for (;;) {
        BitReader bits(file, at);
        bits.skipToMarker();
        at = bits.position();
        if (at + 1 >= file.size())
            return endsEarly();
        const uchar marker = uchar(file.at(at + 1));
        if (!isRestart(marker) && marker != 0xff)
            return QString();
        at += marker == 0xff ? 1 : 2; // a fill byte, or a restart marker inside the data
    }
}

} // namespace

QString jpegDamage(const QByteArray &file)
{
    if (file.size() < 2 || uchar(file.at(0)) != 0xff || uchar(file.at(1)) != startOfImage)
        return endsEarly();
    Frame frame;
    HuffmanTable dcTables[4];
    HuffmanTable acTables[4];
    int interval = 0;
    qsizetype at = 2;
    for (;;) {
        if (at >= file.size())
            return endsEarly();
        if (uchar(file.at(at)) != 0xff)
            return tr("bytes outside any of its segments at byte %1").arg(at);
        while (at < file.size() && uchar(file.at(at)) == 0xff)
            ++at; // fill bytes
        if (at >= file.size())
            return endsEarly();
        const uchar marker = uchar(file.at(at++));
        if (marker == endOfImage)
            return QString();
        if (isRestart(marker) || marker == 0x01)
            continue; // markers without a segment
        if (at + 2 > file.size())
            return endsEarly();
        const qsizetype length = uchar(file.at(at)) << 8 | uchar(file.at(at + 1));
        if (length < 2)
            return tr("a segment of %1 bytes at byte %2").arg(length).arg(at - 2);
        const qsizetype start = at + 2;
        const qsizetype end = at + length;
        if (end > file.size())
            return endsEarly();
        at = end;

        if (marker == baselineFrame || marker == extendedFrame) {
            if (!readFrame(file, start, end, &frame))
                return tr("its frame header does not fit its segment");
            frame.sequentialHuffman = true;
        } else if (isOtherFrame(marker)) {
            frame = Frame();
        } else if (marker == huffmanTables) {
            for (qsizetype place = start; place < end;) {
                const uchar kind = uchar(file.at(place++));
                if ((kind >> 4) > 1 || (kind & 15) > 3)
                    return tr("a Huffman table of an unknown kind");
                HuffmanTable *table = (kind >> 4) == 0 ? &dcTables[kind & 15] : &acTables[kind & 15];
                if (!readTable(file, place, end, table))
                    return tr("a Huffman table does not fit its segment");
            }
        } else if (marker == restartInterval) {
            if (end - start < 2)
                return tr("its restart interval does not fit its segment");
            interval = uchar(file.at(start)) << 8 | uchar(file.at(start + 1));
        } else if (marker == startOfScan) {
            const QByteArray header = file.mid(start, end - start);
            const int count = header.isEmpty() ? 0 : uchar(header.at(0));
            if (count < 1 || header.size() < 1 + 2 * count + 3)
                return tr("a scan header does not fit its segment");
            const bool readable = frame.sequentialHuffman && frame.height > 0 && frame.width > 0 && interval == 0;
            const QString damage = readable ? readScan(file, at, frame, header, dcTables, acTables)
                                            : skipScan(file, at);
            if (!damage.isEmpty())
                return damage;
        }
    }
}
