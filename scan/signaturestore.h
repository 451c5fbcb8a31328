#ifndef VANDOFINDER_SIGNATURESTORE_H
#define VANDOFINDER_SIGNATURESTORE_H

#include "objectscan.h"
#include "objectsignature.h"

#include <QByteArray>
#include <QColor>

#include <vector>

// A set of signatures that owns its names and tests: the built-in table, one read from a file, or
// one learned from an example. set() is the view the scan and the results file read; it stays valid
// until the store is changed.
class SignatureStore
{
public:
    struct Entry
    {
        QByteArray name; // UTF-8, as it goes into results.dat
        int requiredHits = 0;
        std::vector<PixelTest> tests;
        QColor markColor = QColor(255, 0, 0);
        int markStyle = Qt::SolidLine;
    };

    SignatureStore() = default;
    SignatureStore(const SignatureStore &other);
    SignatureStore &operator=(const SignatureStore &other);
    SignatureStore(SignatureStore &&) = default;
    SignatureStore &operator=(SignatureStore &&) = default;

    // A copy of the built-in table, with its margin.
    static SignatureStore builtIn();
    // A copy of any set.
    static SignatureStore fromSet(const SignatureSet &set);

    int scanMargin() const { return margin; }
    void setScanMargin(int scanMargin) { margin = scanMargin; }

    // Appends a signature (after the others, so last in scan order at one position).
    void add(Entry entry);
    // Appends every signature of another store; the margin becomes the larger of the two.
    void append(const SignatureStore &other);
    // The index of the signature with that name, or -1.
    int indexOf(const QByteArray &name) const;

    const std::vector<Entry> &entries() const { return signatureEntries; }
    int size() const { return int(signatureEntries.size()); }
    bool isEmpty() const { return signatureEntries.empty(); }

    SignatureSet set() const;
    const ObjectSignature *signatures() const { return views.data(); }

private:
    void rebuildViews();

    std::vector<Entry> signatureEntries;
    std::vector<ObjectSignature> views; // point into signatureEntries
    int margin = 0;
};

#endif
