/*
 * Flattens a signature set into one list of tests, with a record per signature that points into
 * it, and works out the facts that let engines skip work or refuse the set. The constructor does
 * all of this in one pass; describes() then compares a key of the set's values, so that a caller
 * can keep the plan until those values change.
 */
#include "scanplan.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The values of the set that a plan depends on, in one row: the margin and count, then per
// signature its counts and per test its bounds, offsets and kind.
std::vector<int> keyOf(const SignatureSet &set)
{
    // The counts are part of the key, so the same tests divided differently among signatures give
    // a different key.
    std::vector<int> key{set.scanMargin, set.signatureCount};
    if (set.signatureCount > 0 && !set.signatures)
        return key; // nothing to read: the plan stays empty
    for (int k = 0; k < set.signatureCount; ++k) {
        const ObjectSignature &signature = set.signatures[k];
        key.push_back(signature.testCount);
        key.push_back(signature.requiredHits);
        for (int t = 0; t < signature.testCount; ++t) {
            const PixelTest &test = signature.tests[t];
            key.insert(key.end(), {test.redMin, test.redMax, test.greenMin, test.greenMax, test.blueMin,
                                   test.blueMax, test.dx, test.dy, int(test.exclude)});
        }
    }
    return key;
}

} // namespace

ScanPlan::ScanPlan(const SignatureSet &set)
    : key(keyOf(set)), scanMargin(set.scanMargin), made(true)
{
    // A count without an array is not followed: the plan gets no tests and does not fit the
    // engines.
    const bool readable = !(set.signatureCount > 0 && !set.signatures);
    const int signatureTotal = readable ? std::max(set.signatureCount, 0) : 0;
    fits = readable && set.scanMargin >= 0 && set.signatureCount >= 0 && set.signatureCount <= maxTests;

    for (int k = 0; k < signatureTotal; ++k) {
        const ObjectSignature &source = set.signatures[k];
        Signature signature;
        signature.firstTest = int(planTests.size());
        signature.testCount = std::max(source.testCount, 0);
        signature.requiredHits = source.requiredHits;
        for (int t = 0; t < signature.testCount; ++t) {
            const PixelTest &from = source.tests[t];
            Test test;
            const int bounds[3][2] = {{from.redMin, from.redMax}, {from.greenMin, from.greenMax},
                                      {from.blueMin, from.blueMax}};
            for (int c = 0; c < 3; ++c) {
                // A test's bounds are exclusive, the plan's inclusive: 99 and 121 become 100 to
                // 120. Bounds of 99 and 100 leave 100 to 99, which admits nothing.
                const int first = std::max(bounds[c][0] + 1, 0);
                const int last = std::min(bounds[c][1] - 1, 255);
                test.admitsNothing = test.admitsNothing || first > last;
                // Clamped even where the range is empty, so both ends stay within 0 to 255;
                // admitsNothing then has to be asked, as the range alone may look valid.
                test.channels[c] = Range{std::clamp(first, 0, 255), std::clamp(last, 0, 255)};
            }
            test.dx = from.dx;
            test.dy = from.dy;
            test.exclude = from.exclude;
            test.signature = k;
            signature.ordinaryTests += test.exclude ? 0 : 1;
            fits = fits && std::abs(test.dx) <= set.scanMargin && std::abs(test.dy) <= set.scanMargin;
            dxRange = Range{std::min(dxRange.first, test.dx), std::max(dxRange.last, test.dx)};
            dyRange = Range{std::min(dyRange.first, test.dy), std::max(dyRange.last, test.dy)};
            planTests.push_back(test);
        }
        signature.everywhere = signature.requiredHits <= 0;
        signature.never = signature.requiredHits > signature.ordinaryTests;
        signature.allTests = signature.testCount >= 1 && signature.requiredHits == signature.testCount
                && signature.ordinaryTests == signature.testCount;
        everywhere = everywhere || signature.everywhere;
        longest = std::max(longest, signature.testCount);

        // The gates: the first n - r + 1 ordinary tests.
        int gateTests = signature.everywhere || signature.never
                ? 0 : signature.ordinaryTests - signature.requiredHits + 1;
        // With five ordinary tests of which three must pass, the first three become gates: a
        // position that fails them all has two left, too few for a hit.
        for (int t = signature.firstTest; t < signature.firstTest + signature.testCount && gateTests > 0; ++t) {
            if (!planTests[size_t(t)].exclude) {
                planTests[size_t(t)].gate = true;
                --gateTests;
            }
        }
        planSignatures.push_back(signature);
    }
    // The limit holds for the tests of all signatures together, so it can be judged only after the
    // loop.
    fits = fits && int(planTests.size()) <= maxTests;
}

bool ScanPlan::describes(const SignatureSet &set) const
{
    return made && keyOf(set) == key;
}
