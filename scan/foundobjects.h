#ifndef VANDOFINDER_FOUNDOBJECTS_H
#define VANDOFINDER_FOUNDOBJECTS_H

#include "objectscan.h"

#include <vector>

// One object on the picture: the hits of one signature whose boxes overlap, directly or through
// other hits of that signature. One object usually gives several neighbouring hits; the markers
// over the desktop show one ring per object, at its middle hit.
struct FoundObject
{
    int signature = 0;
    int x = 0;             // the middle hit: of the object's hits the one nearest to their mean
    int y = 0;             // position (the first in scan order where two are as near)
    qsizetype hits = 0;    // how many hits make the object
    qsizetype firstHit = 0; // index of its first hit in the hit list

    friend bool operator==(const FoundObject &a, const FoundObject &b)
    {
        return a.signature == b.signature && a.x == b.x && a.y == b.y && a.hits == b.hits
               && a.firstHit == b.firstHit;
    }
};

// The box of a hit, boxSize pixels across as its circle's (x - boxSize / 2 to x + boxSize / 2 - 1,
// likewise in y): two hits' boxes overlap when they are less than boxSize apart in both x and y.
constexpr int objectBoxSize = 40;

// The objects of a hit list, in the order of their first hits. Linear in the hits: each cell of
// boxSize x boxSize pixels holds one object's hits of a signature at most (any two of its hits are
// less than boxSize apart), so it is the cells that are joined, by the extremes of their columns.
std::vector<FoundObject> groupObjects(const HitList &hits, int boxSize = objectBoxSize);

#endif
