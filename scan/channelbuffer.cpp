#include "channelbuffer.h"

#include <algorithm>

void ChannelBuffer::allocate(int width, int height)
{
    // The old cells go first, so that they make room for the new ones; should the allocation fail
    // (std::bad_alloc), the buffer is left empty, never with a size that it has no cells for.
    cellData.reset();
    bufferWidth = 0;
    bufferHeight = 0;
    const qsizetype values = qsizetype(qMax(width, 0)) * qMax(height, 0) * channelCount;
    if (values > 0) {
        // Zeroed by calloc, which for a block this large maps fresh pages from the system instead of
        // writing them: a new buffer costs nothing until the scan fills it, so that a scan stopped
        // at once (the window closed) does not first wait for hundreds of megabytes to be zeroed.
        void *const block = std::calloc(size_t(values) * sizeof(qint32) + alignment, 1);
        if (!block)
            throw std::bad_alloc();
        const size_t offset = alignment - reinterpret_cast<quintptr>(block) % alignment;
        cellData = std::unique_ptr<qint32[], Release>(
                reinterpret_cast<qint32 *>(static_cast<char *>(block) + offset), Release(offset));
    }
    bufferWidth = qMax(width, 0);
    bufferHeight = qMax(height, 0);
}
