#include "translucentshape.h"

ShapeResult TranslucentShape::apply(QWindow *, const RingPicture &, const std::vector<QRect> &)
{
    return {true, QString()}; // the transparent pixels are the shape
}
