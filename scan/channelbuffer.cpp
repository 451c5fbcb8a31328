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
        qint32 *const cells = static_cast<qint32 *>(::operator new[](size_t(values) * sizeof(qint32), alignment));
        std::fill_n(cells, values, 0);
        cellData.reset(cells);
    }
    bufferWidth = qMax(width, 0);
    bufferHeight = qMax(height, 0);
}
