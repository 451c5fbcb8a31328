/*
 * Decides which found objects deserve an alert. alertKinds() turns option names into signature
 * indices, the constructor gives each a dense kind index, and update() compares every scan with
 * the one before. The vectors by kind index run in parallel, and lastScan must stay sorted for the
 * search in wasInLastScan().
 */
#include "objectalerts.h"

#include "signaturestore.h"
#include "translate.h"

#include <algorithm>
#include <cstdlib>

namespace {

// How many of the set's names an error about an unknown name lists.
constexpr int listedNames = 12;

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Looks through all entries before shortening the list, because a name that differs only in case
// may stand beyond the twelfth.
QString unknownNameError(const SignatureStore &signatures, const QString &name)
{
    QStringList names;
    for (const SignatureStore::Entry &entry : signatures.entries()) {
        const QString known = QString::fromUtf8(entry.name);
        if (known.compare(name, Qt::CaseInsensitive) == 0) {
            return ::tr("--alert %1: the set in use has no object of that name (did you mean %2?)")
                .arg(quoted(name), quoted(known));
        }
        names += quoted(known);
    }
    const int more = int(names.size()) - listedNames;
    // With 15 names, 12 are listed, followed by "3 more".
    if (more > 0) {
        names = names.mid(0, listedNames);
        names += ::tr("%n more", more);
    }
    return ::tr("--alert %1: the set in use has no object of that name; it has %2")
        .arg(quoted(name), names.join(QStringLiteral(", ")));
}

} // namespace

bool alertKinds(const SignatureStore &signatures, const QStringList &names, std::vector<int> *kinds,
                QString *error)
{
    // Collected locally, so *kinds is unchanged when a later name fails.
    std::vector<int> found;
    for (const QString &name : names) {
        if (name.isEmpty()) {
            *error = ::tr("--alert takes the name of an object");
            return false;
        }
        const int index = signatures.indexOf(name.toUtf8());
        if (index < 0) {
            *error = unknownNameError(signatures, name);
            return false;
        }
        if (std::find(found.begin(), found.end(), index) == found.end())
            found.push_back(index);
    }
    *kinds = std::move(found);
    return true;
}

ObjectAlerts::ObjectAlerts(const SignatureStore &signatures, const std::vector<int> &kinds)
{
    kindOfSignature.assign(size_t(signatures.size()), -1);
    for (const int signature : kinds) {
        // Skips repeats as well as foreign indices: {7, 3, 7} makes 7 kind 0 and 3 kind 1.
        if (signature < 0 || signature >= signatures.size() || kindOfSignature[size_t(signature)] >= 0)
            continue;
        kindOfSignature[size_t(signature)] = int(alertedKinds.size());
        alertedKinds.push_back(signature);
        kindNames.push_back(QString::fromUtf8(signatures.entries()[size_t(signature)].name));
    }
    lastAlertMs.assign(alertedKinds.size(), 0);
    alerted.assign(alertedKinds.size(), false);
}

int ObjectAlerts::kindIndex(int signature) const
{
    if (signature < 0 || size_t(signature) >= kindOfSignature.size())
        return -1;
    return kindOfSignature[size_t(signature)];
}

// The last scan is sorted by kind, then y, then x: the objects of the kind that lie less than a
// box away in y are one run of it.
bool ObjectAlerts::wasInLastScan(int kind, int x, int y) const
{
    // The lowest place that could overlap. For y = 100 the run covers y from 61 to 139, as boxes
    // 40 pixels apart no longer overlap; x is tested separately, since the run is ordered by y
    // first.
    const Place first{kind, x - objectBoxSize + 1, y - objectBoxSize + 1};
    for (auto place = std::lower_bound(lastScan.begin(), lastScan.end(), first);
         place != lastScan.end() && place->kind == kind && place->y < y + objectBoxSize; ++place) {
        if (std::abs(place->x - x) < objectBoxSize)
            return true;
    }
    return false;
}

std::vector<ObjectAlert> ObjectAlerts::update(const std::vector<FoundObject> &objects, qint64 nowMs)
{
    std::vector<ObjectAlert> alerts;
    std::vector<Place> scan;
    for (const FoundObject &object : objects) {
        const int kind = kindIndex(object.signature);
        if (kind < 0)
            continue;
        // Recorded before the checks below, so an object whose alert is held back still counts as
        // seen in the next scan.
        scan.push_back({kind, object.x, object.y});
        const size_t k = size_t(kind);
        // After an alert at 1000 ms the next may come at 6000, not at 5999. The flag is needed
        // because lastAlertMs starts at 0, which would otherwise silence the clock's first five
        // seconds.
        if (alerted[k] && nowMs - lastAlertMs[k] < minimumIntervalMs)
            continue; // this kind's alert of this scan, or one less than 5 s ago, was sent
        if (wasInLastScan(kind, object.x, object.y))
            continue;
        alerted[k] = true;
        lastAlertMs[k] = nowMs;
        alerts.push_back({object.signature, kindNames[k], object.x, object.y});
    }
    // Replaced only after the loop, so objects are compared with the previous scan and not with
    // each other.
    std::sort(scan.begin(), scan.end());
    lastScan = std::move(scan);
    return alerts;
}
