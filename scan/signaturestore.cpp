/*
 * Keeps signatures in entries that own their names and tests, and beside them a table of plain
 * views whose pointers lead into those entries. Whatever adds or copies entries ends in
 * rebuildViews(), which keeps the two lists equal in length and order. set() hands out the view
 * table without copying it, so callers fetch it again after a change.
 */
#include "signaturestore.h"

#include <algorithm>

// The views are left out of the copy on purpose: copied ones would still point at the other
// store's tests and dangle once it is gone.
SignatureStore::SignatureStore(const SignatureStore &other)
    : signatureEntries(other.signatureEntries), margin(other.margin)
{
    rebuildViews();
}

SignatureStore &SignatureStore::operator=(const SignatureStore &other)
{
    if (this != &other) {
        signatureEntries = other.signatureEntries;
        margin = other.margin;
        rebuildViews();
    }
    return *this;
}

SignatureStore SignatureStore::builtIn()
{
    return fromSet(SignatureSet());
}

SignatureStore SignatureStore::fromSet(const SignatureSet &set)
{
    SignatureStore store;
    store.margin = set.scanMargin;
    // A negative count cast straight to size_t would ask for an enormous reservation.
    store.signatureEntries.reserve(size_t(std::max(set.signatureCount, 0)));
    for (int k = 0; k < set.signatureCount; ++k) {
        const ObjectSignature &signature = set.signatures[k];
        Entry entry;
        // A null name becomes an empty one; otherwise the text is copied, so the source set need
        // not outlive the store.
        entry.name = QByteArray(signature.name ? signature.name : "");
        entry.requiredHits = signature.requiredHits;
        entry.tests.assign(signature.tests, signature.tests + std::max(signature.testCount, 0));
        entry.markColor = signature.markColor;
        entry.markStyle = signature.markStyle;
        store.signatureEntries.push_back(std::move(entry));
    }
    store.rebuildViews();
    return store;
}

void SignatureStore::add(Entry entry)
{
    signatureEntries.push_back(std::move(entry));
    // Growing the table can move it, so pointers from an earlier set() or signatures() no longer
    // hold.
    rebuildViews();
}

void SignatureStore::append(const SignatureStore &other)
{
    signatureEntries.insert(signatureEntries.end(), other.signatureEntries.begin(),
                            other.signatureEntries.end());
    margin = std::max(margin, other.margin);
    rebuildViews();
}

int SignatureStore::indexOf(const QByteArray &name) const
{
    // Names are compared byte for byte; of several entries with the same name, the first is
    // returned.
    const auto found = std::find_if(signatureEntries.begin(), signatureEntries.end(),
                                    [&](const Entry &entry) { return entry.name == name; });
    return found == signatureEntries.end() ? -1 : int(found - signatureEntries.begin());
}

SignatureSet SignatureStore::set() const
{
    return SignatureSet{views.data(), size(), margin};
}

void SignatureStore::rebuildViews()
{
    views.clear();
    views.reserve(signatureEntries.size());
    // Must stay a reference: views of a copied entry would point into a temporary that ends with
    // each round.
    for (const Entry &entry : signatureEntries) {
        ObjectSignature view;
        view.name = entry.name.constData();
        view.testCount = int(entry.tests.size());
        view.requiredHits = entry.requiredHits;
        view.tests = entry.tests.data();
        view.markColor = entry.markColor;
        view.markStyle = entry.markStyle;
        views.push_back(view);
    }
}
