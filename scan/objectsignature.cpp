/*
 * Defines the built-in signatures as constant arrays of pixel tests and gathers them in one table
 * with their names, required hits, colours and pen styles. The table keeps pointers to the arrays,
 * and a hit refers to its signature by table index.
 */
#include "objectsignature.h"

namespace {

// redMin, redMax, greenMin, greenMax, blueMin, blueMax, dx, dy; every bound is exclusive.
const PixelTest scarecrow[] = {
    {130, 150, 103, 120, 40, 50, 0, 0},
    {80, 105, 85, 115, 92, 125, 1, 1},
    {65, 90, 70, 90, 65, 90, 0, 2},
};
const PixelTest foodcart[] = {
    {180, 200, 100, 115, 25, 40, 0, 0},
    {120, 140, 45, 60, 25, 40, 1, 1},
    {55, 80, 30, 50, 15, 35, 0, 2},
};
// The only signature here with a test to spare: 2 of these 3 must pass. Its last test also has the
// lowest dx of the table, -2.
const PixelTest herbs[] = {
    {165, 210, 170, 210, 110, 145, 0, 0},
    {130, 180, 60, 90, 130, 170, 0, 2},
    {115, 145, 50, 90, 95, 120, -2, -1},
};
const PixelTest herbHidden[] = {
    {115, 140, 120, 145, 70, 95, 0, 0},
    {85, 110, 30, 60, 80, 110, 0, 2},
};
// These bounds overlap those of herbs in both shared offsets, so one position can be a hit of
// both.
const PixelTest herbHalfHidden[] = {
    {150, 175, 160, 190, 100, 125, 0, 0},
    {115, 140, 50, 80, 115, 140, 0, 2},
};
const PixelTest kessel[] = {
    {105, 130, 80, 95, 30, 50, 0, 0},
    {60, 80, 30, 50, 5, 20, 0, 1},
    {80, 120, 75, 110, 60, 90, 0, 2},
};
const PixelTest banner[] = {
    {95, 120, 40, 60, 10, 30, 0, 0},
    {60, 90, 20, 45, 5, 20, 1, 0},
    {120, 200, 80, 150, 10, 40, 1, 3},
    {90, 160, 50, 100, 40, 100, 1, 2},
};
// An exclusive lower bound of 0 still rejects the value 0: the first test admits blue from 1 to
// 19. The offsets reach dy 3, the full scan margin.
const PixelTest bronzekessel[] = {
    {100, 160, 50, 100, 0, 20, 0, 0},
    {130, 190, 80, 150, 5, 50, 0, 2},
    {175, 230, 145, 190, 40, 100, 1, 2},
    {30, 75, 20, 50, 5, 40, 0, 3},
    {80, 130, 80, 130, 50, 110, 2, 3},
};
const PixelTest kuerbis[] = {
    {210, 225, 140, 160, 25, 40, 0, 0},
    {145, 160, 70, 90, 15, 30, 1, 0},
    {60, 85, 50, 70, 0, 15, 1, 1},
};
const PixelTest candy[] = {
    {30, 45, 165, 190, 185, 210, 0, 0},
    {180, 200, 100, 115, 95, 110, 1, 1},
    {30, 45, 165, 190, 180, 200, 0, 2},
};
const PixelTest gingerbread[] = {
    {105, 130, 80, 100, 45, 65, 0, 0},
    {160, 185, 80, 100, 35, 50, 1, 0},
    {185, 210, 120, 145, 80, 100, 2, 0},
};
const PixelTest bell[] = {
    {25, 45, 55, 85, 60, 95, 0, 0},
    {65, 95, 30, 55, 30, 55, 1, 0},
    {145, 190, 80, 115, 75, 110, 1, -1},
};

// The colours stand before the table that copies them, as objects in one file are initialised in
// order.
const QColor red(255, 0, 0, 255);
const QColor gold(220, 170, 40, 255);

// N is deduced from the array, so the test count follows when a test is added or removed. Only the
// pointer is stored, so the array must outlive the signature.
template <int N>
ObjectSignature signature(const char *name, int requiredHits, const PixelTest (&tests)[N],
                          const QColor &color, Qt::PenStyle style)
{
    return ObjectSignature{name, N, requiredHits, tests, color, style};
}

} // namespace

namespace Signatures {

// The order sets the order of hits at one position. An entry missing against signatureCount would
// be default-filled with 0 required hits and so be found at every position.
const ObjectSignature table[signatureCount] = {
    signature("Scarecrow", 3, scarecrow, red, Qt::SolidLine),
    signature("Foodcart", 3, foodcart, red, Qt::DotLine),
    signature("Herbs", 2, herbs, red, Qt::SolidLine),
    signature("Herb (hidden)", 2, herbHidden, red, Qt::SolidLine),
    signature("Herb (half-hidden)", 2, herbHalfHidden, red, Qt::SolidLine),
    signature("Kessel", 3, kessel, red, Qt::DotLine),
    signature("Banner", 4, banner, red, Qt::DotLine),
    signature("Bronzekessel", 5, bronzekessel, red, Qt::SolidLine),
    signature("Kuerbis", 3, kuerbis, gold, Qt::SolidLine),
    signature("Candy", 3, candy, gold, Qt::SolidLine),
    signature("Gingerbread", 3, gingerbread, gold, Qt::SolidLine),
    signature("Bell", 3, bell, gold, Qt::SolidLine),
};

} // namespace Signatures
