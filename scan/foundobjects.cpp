#include "foundobjects.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unordered_map>

namespace {

// The hits of one signature in one cell of the grid: its place, and per column of the cell the
// lowest and highest row of a hit there (INT_MAX / INT_MIN where the column has none).
struct Cell
{
    int signature = 0;
    int column = 0; // the cell's place in the grid
    int row = 0;
    int parent = 0; // union-find
    std::vector<int> minY;
    std::vector<int> maxY;
    std::vector<int> columns; // the columns that hold a hit
};

int floorDivide(int value, int divisor)
{
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

quint64 cellKey(int signature, int column, int row)
{
    // Rows and columns offset into 21 bits each: pictures are far smaller than 2^21 cells.
    constexpr int offset = 1 << 20;
    return (quint64(quint32(signature)) << 42) | (quint64(quint32(column + offset) & 0x1fffff) << 21)
           | quint64(quint32(row + offset) & 0x1fffff);
}

int findRoot(std::vector<Cell> &cells, int index)
{
    int root = index;
    while (cells[root].parent != root)
        root = cells[root].parent;
    while (cells[index].parent != root) {
        const int next = cells[index].parent;
        cells[index].parent = root;
        index = next;
    }
    return root;
}

// Whether a hit of cell a and a hit of cell b, which lies one row of cells below a (columnStep -1,
// 0 or +1) or right beside it (rowStep 0, columnStep +1), are less than boxSize apart in x and y.
bool cellsMeet(const Cell &a, const Cell &b, int boxSize)
{
    const int shift = (b.column - a.column) * boxSize; // x of b's column j is a's column j + shift
    for (const int i : a.columns) {
        for (const int j : b.columns) {
            if (std::abs(j + shift - i) >= boxSize)
                continue;
            if (b.row == a.row) // side by side: every row of the band is less than boxSize apart
                return true;
            if (b.minY[j] - a.maxY[i] < boxSize) // b is below: its top against a's bottom
                return true;
        }
    }
    return false;
}

} // namespace

std::vector<FoundObject> groupObjects(const HitList &hits, int boxSize)
{
    std::vector<FoundObject> objects;
    if (hits.empty() || boxSize <= 0)
        return objects;

    std::vector<Cell> cells;
    std::unordered_map<quint64, int> cellAt;
    std::vector<int> cellOf(hits.size());
    for (size_t h = 0; h < hits.size(); ++h) {
        const ScanHit &hit = hits[h];
        const int column = floorDivide(hit.x, boxSize);
        const int row = floorDivide(hit.y, boxSize);
        const auto [place, added] = cellAt.try_emplace(cellKey(hit.signature, column, row), int(cells.size()));
        if (added) {
            Cell cell;
            cell.signature = hit.signature;
            cell.column = column;
            cell.row = row;
            cell.parent = int(cells.size());
            cell.minY.assign(size_t(boxSize), INT_MAX);
            cell.maxY.assign(size_t(boxSize), INT_MIN);
            cells.push_back(std::move(cell));
        }
        Cell &cell = cells[size_t(place->second)];
        const int x = hit.x - column * boxSize;
        if (cell.maxY[size_t(x)] == INT_MIN)
            cell.columns.push_back(x);
        cell.minY[size_t(x)] = std::min(cell.minY[size_t(x)], hit.y);
        cell.maxY[size_t(x)] = std::max(cell.maxY[size_t(x)], hit.y);
        cellOf[h] = place->second;
    }

    // Each cell against its neighbours to the right and below.
    constexpr int steps[4][2] = {{1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (int c = 0; c < int(cells.size()); ++c) {
        for (const auto &step : steps) {
            const Cell &cell = cells[size_t(c)];
            const auto other = cellAt.find(cellKey(cell.signature, cell.column + step[0], cell.row + step[1]));
            if (other == cellAt.end() || !cellsMeet(cell, cells[size_t(other->second)], boxSize))
                continue;
            const int a = findRoot(cells, c);
            const int b = findRoot(cells, other->second);
            if (a != b)
                cells[size_t(std::max(a, b))].parent = std::min(a, b);
        }
    }

    // The objects in the order of their first hits, with their sums for the mean position.
    std::vector<int> objectOfRoot(cells.size(), -1);
    std::vector<int> objectOf(hits.size());
    std::vector<double> sumX, sumY;
    for (size_t h = 0; h < hits.size(); ++h) {
        const int root = findRoot(cells, cellOf[h]);
        if (objectOfRoot[size_t(root)] < 0) {
            objectOfRoot[size_t(root)] = int(objects.size());
            FoundObject object;
            object.signature = hits[h].signature;
            object.firstHit = qsizetype(h);
            objects.push_back(object);
            sumX.push_back(0);
            sumY.push_back(0);
        }
        const int o = objectOfRoot[size_t(root)];
        objectOf[h] = o;
        ++objects[size_t(o)].hits;
        sumX[size_t(o)] += hits[h].x;
        sumY[size_t(o)] += hits[h].y;
    }
    std::vector<double> nearest(objects.size(), -1);
    for (size_t h = 0; h < hits.size(); ++h) {
        FoundObject &object = objects[size_t(objectOf[h])];
        const double n = double(object.hits);
        const double dx = hits[h].x - sumX[size_t(objectOf[h])] / n;
        const double dy = hits[h].y - sumY[size_t(objectOf[h])] / n;
        const double distance = dx * dx + dy * dy;
        double &best = nearest[size_t(objectOf[h])];
        if (best < 0 || distance < best) {
            best = distance;
            object.x = hits[h].x;
            object.y = hits[h].y;
        }
    }
    return objects;
}
