#include "channelbuffer.h"

void ChannelBuffer::allocate(int width, int height)
{
    cellData.reset();
    bufferWidth = qMax(width, 0);
    bufferHeight = qMax(height, 0);
    const qsizetype values = qsizetype(bufferWidth) * bufferHeight * channelCount;
    if (values > 0)
        cellData.reset(new qint32[values]()); // value-initialised: every channel 0
}
