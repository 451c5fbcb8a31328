#ifndef VANDOFINDER_CHANNELBUFFER_H
#define VANDOFINDER_CHANNELBUFFER_H

#include <QtGlobal>

#include <cstdlib>
#include <memory>
#include <new>

// Red, green and blue of every pixel of a picture as 32-bit signed integers, addressed
// [x][y][channel] (channel 0 red, 1 green, 2 blue). One contiguous allocation, x-major: the cells of
// a column lie one after the other, so column x starts at x * height cells. The cells start on a
// 64-byte boundary.
class ChannelBuffer
{
public:
    static constexpr int channelCount = 3;

    class Column
    {
    public:
        qint32 *operator[](int y) const { return cells + qsizetype(y) * channelCount; }
    private:
        friend class ChannelBuffer;
        explicit Column(qint32 *columnCells) : cells(columnCells) {}
        qint32 *cells;
    };

    class ConstColumn
    {
    public:
        const qint32 *operator[](int y) const { return cells + qsizetype(y) * channelCount; }
    private:
        friend class ChannelBuffer;
        explicit ConstColumn(const qint32 *columnCells) : cells(columnCells) {}
        const qint32 *cells;
    };

    ChannelBuffer() = default;

    int width() const { return bufferWidth; }
    int height() const { return bufferHeight; }
    bool isEmpty() const { return bufferWidth == 0 || bufferHeight == 0; }

    // Releases the old cells and allocates width x height new ones, every channel 0. An empty size
    // leaves no cells at all.
    void allocate(int width, int height);

    Column operator[](int x) { return Column(cellData.get() + columnOffset(x)); }
    ConstColumn operator[](int x) const { return ConstColumn(cellData.get() + columnOffset(x)); }

    // The first value of column x; the column holds height() * channelCount values.
    qint32 *column(int x) { return cellData.get() + columnOffset(x); }
    const qint32 *column(int x) const { return cellData.get() + columnOffset(x); }
    const qint32 *data() const { return cellData.get(); }

    // Writes the cell of one 0xAARRGGBB pixel: its red, green and blue.
    static void writeCell(qint32 *cell, quint32 pixel)
    {
        cell[0] = qint32((pixel >> 16) & 0xff);
        cell[1] = qint32((pixel >> 8) & 0xff);
        cell[2] = qint32(pixel & 0xff);
    }

private:
    qsizetype columnOffset(int x) const { return qsizetype(x) * bufferHeight * channelCount; }

    static constexpr size_t alignment = 64;
    // The cells lie `offset` bytes into a block of their own from calloc.
    struct Release
    {
        Release() noexcept : offset(0) {}
        explicit Release(size_t blockOffset) noexcept : offset(blockOffset) {}
        size_t offset;
        void operator()(qint32 *cells) const { std::free(reinterpret_cast<char *>(cells) - offset); }
    };

    std::unique_ptr<qint32[], Release> cellData;
    int bufferWidth = 0;
    int bufferHeight = 0;
};

#endif
