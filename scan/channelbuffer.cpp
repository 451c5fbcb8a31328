#include "channelbuffer.h"

#include <algorithm>

void ChannelBuffer::allocate(int width, int height)
{
    cellData.reset();
    bufferWidth = qMax(width, 0);
    bufferHeight = qMax(height, 0);
    const qsizetype values = qsizetype(bufferWidth) * bufferHeight * channelCount;
    if (values > 0) {
        qint32 *const cells = static_cast<qint32 *>(::operator new[](size_t(values) * sizeof(qint32), alignment));
        std::fill_n(cells, values, 0);
        cellData.reset(cells);
    }
}
