#ifndef VANDOFINDER_LEARNLOOP_H
#define VANDOFINDER_LEARNLOOP_H

#include "signaturelearner.h"
#include "signaturestore.h"

#include <QImage>
#include <QPoint>
#include <QString>

#include <vector>

// The window's re-learn loop (debug mode). Once a Ctrl+click has learned an object, the places that
// its signature finds on the picture are marked on the shown picture (not on the picture itself:
// neither screen.png nor results.dat sees them). A Ctrl+click on a copy that it missed adds that
// copy as an example, and the object is learned again from all its examples so far, under the same
// name; Ctrl+Z takes back the last example, and the object's signature and places are those of the
// step before once more (the first example taken back: the object is no longer learned). The loop
// holds the steps; the learning itself is the scan session's, off the window's thread.
//
// The loop is about one object on one picture: a new picture, and Find Objects, end it; the next
// Ctrl+click then learns a new object.
class LearnLoop
{
public:
    // One learning that succeeded: its examples, the signature learned from them, where it finds
    // something on the picture.
    struct Step
    {
        std::vector<LearnExample> examples;
        SignatureStore learned;
        std::vector<QPoint> places;
        int tests = 0;
    };

    // The marks' colour, and their size on the shown picture (device pixels).
    static constexpr QRgb markColour = qRgb(255, 64, 200);
    static constexpr int markSize = 9;

    bool isActive() const { return !steps.empty(); }
    // Whether the loop is about this picture (by its cache key).
    bool isOn(const QImage &picture) const { return isActive() && picture.cacheKey() == pictureKey; }
    const QString &name() const { return objectName; }
    const Step &last() const { return steps.back(); }
    const Step &step(int index) const { return steps[size_t(index)]; }
    int stepCount() const { return int(steps.size()); }
    // The set in use before the object was first learned.
    const SignatureStore &setBefore() const { return before; }

    // The first learning of an object on the picture: the set in use as it was before it.
    void begin(const QString &name, const QImage &picture, const SignatureStore &setBefore);
    void add(Step step) { steps.push_back(std::move(step)); }
    // Takes back the last step; false when there is none.
    bool takeBack();
    void end();

    // Marks every place of the last step on the shown copy of the picture (of any size, drawn from a
    // picture of pictureSize): a square around each place, a cross in those that are examples.
    void mark(QImage *shown, const QSize &pictureSize) const;

    // The learning under way: its examples, whether it learns the loop's object again (else a new
    // one), and the set in use when it started.
    struct Asked
    {
        std::vector<LearnExample> examples;
        bool again = false;
        SignatureStore setBefore;
    };
    Asked asked;

private:
    QString objectName;
    qint64 pictureKey = 0;
    SignatureStore before;
    std::vector<Step> steps;
};

#endif
