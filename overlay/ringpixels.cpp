/*
 * Turns found objects into marker rings for one part of the desktop, either as shape rectangles or
 * as painted pixels. The rectangle path places each ring relative to that part's corner, then
 * sweeps down row by row, merging the rings' runs and emitting a band whenever the merged runs
 * change. It takes its runs from a cache keyed by pen, while the painting path goes through the
 * separate stamp store. Both paths pick rings with the same bounds test, so they cover the same
 * objects.
 */
#include "ringpixels.h"

#include <QPainter>

#include <algorithm>

const RingPixels::Ring &RingPixels::ring(const ObjectSignature &signature)
{
    // The pen width is the same for every ring, so colour (with alpha) and style are enough to
    // tell stamps apart.
    const QPair<QRgb, int> key(signature.markColor.rgba(), signature.markStyle);
    auto found = rings.constFind(key);
    if (found != rings.constEnd())
        return *found;
    if (rings.size() > 64)
        rings.clear(); // only a set that keeps changing its colours gets here
    QPen pen(signature.markColor);
    pen.setWidth(markerPenWidth);
    pen.setStyle(Qt::PenStyle(signature.markStyle));
    Ring made;
    made.runs = markerRuns(hitMarkerStamp(pen));
    made.rowStart.assign(markerStampSize + 1, 0);
    size_t index = 0;
    // Relies on the runs being ordered by row. Runs on rows 0, 0 and 2 give starts 0, 2, 2, 3: row
    // 1 is empty because its start equals the next one, and the extra last entry ends the final
    // row.
    for (int row = 0; row <= markerStampSize; ++row) {
        while (index < made.runs.size() && made.runs[index].y < row)
            ++index;
        made.rowStart[size_t(row)] = int(index);
    }
    return *rings.insert(key, std::move(made));
}

std::vector<QRect> RingPixels::rectangles(const std::vector<FoundObject> &objects, const ObjectSignature *table,
                                          const QRect &place)
{
    // The rings that meet the place, by their stamp's top row (from the place's corner).
    struct Placed
    {
        // Negative when the ring begins above the place.
        int top;
        int left;
        const Ring *ring;
    };
    std::vector<Placed> placed;
    for (const FoundObject &object : objects) {
        const QRect bounds = hitMarkerBounds(object.x, object.y);
        if (bounds.intersects(place))
            placed.push_back({bounds.top() - place.top(), bounds.left() - place.left(), &ring(table[object.signature])});
    }
    // Ordered by top, so that the sweep can admit rings with one index that only moves forward.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) { return a.top < b.top; });

    std::vector<QRect> rectangles;
    std::vector<std::pair<int, int>> spans;    // this row's: left, right (exclusive)
    std::vector<std::pair<int, int>> band;     // the band's, being collected
    std::vector<const Placed *> active;        // the rings over this row, from left to right
    int bandTop = 0;
    const auto closeBand = [&](int bottom) {
        for (const auto &[left, right] : band)
            rectangles.emplace_back(left, bandTop, right - left, bottom - bandTop);
    };
    const int width = place.width();
    const int height = place.height();
    size_t next = 0;
    // With no ring placed, y starts at the height, the loop is skipped and the result is empty.
    int y = std::max(0, placed.empty() ? height : placed.front().top);
    while (y < height) {
        for (; next < placed.size() && placed[next].top <= y; ++next) {
            const Placed *ring = &placed[next];
            active.insert(std::upper_bound(active.begin(), active.end(), ring,
                                           [](const Placed *a, const Placed *b) { return a->left < b->left; }),
                          ring);
        }
        // Must come before the rows are read: it keeps y - top below markerStampSize, so that row
        // + 1 stays inside rowStart.
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [y](const Placed *ring) { return ring->top + markerStampSize <= y; }),
                     active.end());
        spans.clear();
        for (const Placed *ring : active) {
            const int row = y - ring->top;
            const int end = ring->ring->rowStart[size_t(row) + 1];
            for (int index = ring->ring->rowStart[size_t(row)]; index < end; ++index) {
                const MarkerRun &run = ring->ring->runs[size_t(index)];
                // Clipped to the place; a run wholly outside ends up with left >= right and is
                // dropped.
                const int left = std::max(0, ring->left + run.x);
                const int right = std::min(width, ring->left + run.x + run.length);
                if (left < right)
                    spans.emplace_back(left, right);
            }
        }
        // In order (the rings' are, but for the few that overlap: an insertion sort moves each span
        // a step or two), then joined where they overlap or touch: the runs of the row's opaque
        // pixels.
        for (size_t index = 1; index < spans.size(); ++index) {
            const std::pair<int, int> span = spans[index];
            size_t to = index;
            for (; to > 0 && span < spans[to - 1]; --to)
                spans[to] = spans[to - 1];
            spans[to] = span;
        }
        size_t joined = 0;
        for (size_t index = 0; index < spans.size(); ++index) {
            // Right ends are exclusive, so equality means touching: (3,8) and (8,10) become
            // (3,10).
            if (joined > 0 && spans[index].first <= spans[joined - 1].second)
                spans[joined - 1].second = std::max(spans[joined - 1].second, spans[index].second);
            else
                spans[joined++] = spans[index];
        }
        spans.resize(joined);
        // If rows 10 and 11 hold (3,8) and row 12 holds (2,9), then at y = 12 the rectangle at
        // 3,10 of size 5x2 is emitted and a new band starts at 12. An empty row closes a band the
        // same way.
        if (spans != band) {
            closeBand(y);
            band.swap(spans);
            bandTop = y;
        }
        // No ring over the next rows: on to the next ring's top.
        if (active.empty() && band.empty())
            y = next < placed.size() ? std::max(y + 1, placed[next].top) : height;
        else
            ++y;
    }
    // Emits the band still open at the bottom edge; an empty band adds nothing.
    closeBand(height);
    return rectangles;
}

void RingPixels::draw(QImage &picture, const std::vector<FoundObject> &objects, const ObjectSignature *table,
                      const QRect &place)
{
    QPainter painter(&picture);
    QPen pen;
    pen.setWidth(markerPenWidth);
    for (const FoundObject &object : objects) {
        // Skipped objects never have their signature looked up; for the others, object.signature
        // must be a valid index into the table, as nothing checks it here.
        if (!hitMarkerBounds(object.x, object.y).intersects(place))
            continue;
        const ObjectSignature &signature = table[object.signature];
        drawHitMarker(stamps, painter, pen, object.x - place.left(), object.y - place.top(), signature.markColor,
                      Qt::PenStyle(signature.markStyle));
    }
}
