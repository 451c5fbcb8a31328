/*
 * Collects durations one by one and gives their median in milliseconds, from a sorted-out list at
 * first and from a logarithmic histogram once that list is full; whether the histogram is empty
 * tells both methods which of the two holds the data.
 */
#ifndef VANDOFINDER_TIMINGSUMMARY_H
#define VANDOFINDER_TIMINGSUMMARY_H

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <vector>

// The median of repeated times (scans, grabs) in bounded memory, however many scans: exact for the first
// exactTimes, then from buckets 0.1 % wide (about 29,000 of them, from 1 ns to 10,000 s).
class TimingSummary
{
public:
    void add(qint64 nanoseconds)
    {
        ++count;
        if (buckets.empty()) {
            exact.push_back(nanoseconds);
            if (exact.size() < exactTimes)
                return;
            buckets.assign(bucketCount, 0);
            for (const qint64 time : exact)
                ++buckets[bucketOf(time)];
            // Assigning a new vector frees the memory, which clear() would keep.
            exact = std::vector<qint64>();
            return;
        }
        ++buckets[bucketOf(nanoseconds)];
    }

    double medianMilliseconds()
    {
        if (count == 0)
            return 0;
        if (buckets.empty()) {
            // Reorders the list, which is harmless as only its values count. Of four times the
            // third smallest is taken.
            std::nth_element(exact.begin(), exact.begin() + exact.size() / 2, exact.end());
            return double(exact[exact.size() / 2]) / 1e6;
        }
        quint64 seen = 0;
        for (size_t k = 0; k < buckets.size(); ++k) {
            seen += buckets[k];
            // The same rank as in the exact list; the answer is the bucket's geometric middle, so
            // 1000 ns, in bucket 6911, reads as about 1000.3 ns.
            if (seen > count / 2)
                return std::pow(step, double(k) + 0.5) / 1e6;
        }
        return 0;
    }

private:
    static constexpr size_t exactTimes = 10000;
    static constexpr double step = 1.001;
    static constexpr size_t bucketCount = 29934; // step^bucketCount = 1e13 ns

    static size_t bucketOf(qint64 nanoseconds)
    {
        // Times below 1 ns count as 1, since the logarithm needs a positive number.
        const double k = std::log(double(std::max<qint64>(nanoseconds, 1))) / std::log(step);
        return std::min(size_t(k), bucketCount - 1);
    }

    std::vector<qint64> exact;
    std::vector<quint64> buckets;
    quint64 count = 0;
};

#endif
