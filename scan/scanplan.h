#ifndef VANDOFINDER_SCANPLAN_H
#define VANDOFINDER_SCANPLAN_H

#include "objectscan.h"

#include <QtGlobal>

#include <vector>

// What every scan engine needs to know about a signature set, worked out once per set: the tests'
// admitted values, offsets and roles, the signatures' test ranges and kinds, and the extremes of the
// offsets. The engines build their own tables from it and read nothing else of the set.
//
// A position is worth a closer look only where a gate test of some signature passes: with n ordinary
// (not exclusion) tests of which r must pass, every hit passes one of the first n - r + 1 ordinary
// tests (test 0 where it needs all of them; test 0 or 1 for "Herbs"). A signature that needs no
// tests is found wherever no exclusion test passes, one that needs more than its ordinary tests
// nowhere; neither has gate tests.
class ScanPlan
{
public:
    // The limits of the engines' mask layout: one bit per test of the set in a 64-bit mask.
    static constexpr int maxTests = 64;

    // The admitted values of one channel: first to last (0 to 255), where the test admits any.
    struct Range
    {
        int first = 0;
        int last = 0;
    };

    struct Test
    {
        Range channels[3]; // red, green, blue
        bool admitsNothing = false; // some channel's range is empty: the test never passes
        int dx = 0;
        int dy = 0;
        bool exclude = false;
        bool gate = false;
        int signature = 0; // its index in the set
    };

    struct Signature
    {
        int firstTest = 0; // its tests are tests()[firstTest] to tests()[firstTest + testCount - 1]
        int testCount = 0;
        int requiredHits = 0;
        int ordinaryTests = 0;
        bool everywhere = false; // needs no tests: looked at at every position
        bool never = false;      // needs more than its ordinary tests: found nowhere
        bool allTests = false;   // needs every test, none of them an exclusion
    };

    // A plan of no set, which describes() none.
    ScanPlan() = default;
    explicit ScanPlan(const SignatureSet &set);

    // Whether this plan was made from a set with the same signatures, tests, bounds and margin.
    bool describes(const SignatureSet &set) const;

    // Whether the engines' layout takes the set: at most maxTests tests (and signatures), every
    // offset within the margin. Each engine has its own limit on the offsets' extent besides.
    bool fitsEngines() const { return fits; }

    const std::vector<Test> &tests() const { return planTests; }
    const std::vector<Signature> &signatures() const { return planSignatures; }
    int signatureCount() const { return int(planSignatures.size()); }
    int testCount() const { return int(planTests.size()); }
    int margin() const { return scanMargin; }
    // Whether some signature is looked at at every position.
    bool anyEverywhere() const { return everywhere; }
    // The extremes of the offsets, 0 included.
    int lowestDx() const { return dxRange.first; }
    int highestDx() const { return dxRange.last; }
    int lowestDy() const { return dyRange.first; }
    int highestDy() const { return dyRange.last; }
    // The most tests of one signature.
    int longestSignature() const { return longest; }

private:
    std::vector<int> key; // the set's values that the plan depends on, for describes()
    std::vector<Test> planTests;
    std::vector<Signature> planSignatures;
    int scanMargin = 0;
    bool fits = false;
    bool everywhere = false;
    Range dxRange;
    Range dyRange;
    int longest = 0;
    bool made = false; // from a set, not the default plan, which describes none
};

#endif
