#ifndef VANDOFINDER_OBJECTALERTS_H
#define VANDOFINDER_OBJECTALERTS_H

#include "foundobjects.h"

#include <QString>
#include <QStringList>

#include <vector>

class SignatureStore;

// One alert to send: an object of an alerted kind that has appeared, at its position in device
// pixels of the desktop (the middle hit of its object).
struct ObjectAlert
{
    int signature = 0;
    QString name; // the signature's name, as the set has it
    int x = 0;
    int y = 0;

    friend bool operator==(const ObjectAlert &a, const ObjectAlert &b)
    {
        return a.signature == b.signature && a.name == b.name && a.x == b.x && a.y == b.y;
    }
};

// The signature indices of the names given to --alert, in the given order, each once; false where a
// name is empty or no signature of the set has it exactly, and *error says which (as the other
// option errors say it, without the program's name).
bool alertKinds(const SignatureStore &signatures, const QStringList &names, std::vector<int> *kinds,
                QString *error);

// Which objects of the watched scans are worth an alert, scan after scan; no clock, no bus.
//
// An object of an alerted kind has appeared when the last scan given to update() had no object of
// that kind whose box overlaps its box: none less than objectBoxSize (40) pixels away from it in
// both x and y. So an object that stays where it is never alerts again, nor does one that moved
// by less than its box between two scans; one that vanished for a scan and comes back has appeared
// again. Before the first scan the last scan counts as empty: what is on the desktop when the
// watching starts has appeared.
//
// Of each kind at most one alert is sent in minimumIntervalMs (5 s): the first object of the scan
// (in the order of the objects) that has appeared, once the last alert of its kind is at least that
// long ago. The others are dropped, not kept for later: in the next scan they are in the last scan.
class ObjectAlerts
{
public:
    static constexpr qint64 minimumIntervalMs = 5000;

    ObjectAlerts() = default;
    // Alerts for the given signature indices of that set (its names are copied); indices that the
    // set does not have are left out.
    ObjectAlerts(const SignatureStore &signatures, const std::vector<int> &kinds);

    const std::vector<int> &kinds() const { return alertedKinds; }
    bool isEmpty() const { return alertedKinds.empty(); }

    // Takes one scan's objects (as groupObjects gives them), seen at nowMs on a clock that never
    // goes back (QElapsedTimer, say), and returns the alerts to send now: at most one per kind, in
    // the order of the objects. A scan that failed is not given at all.
    std::vector<ObjectAlert> update(const std::vector<FoundObject> &objects, qint64 nowMs);

    // Forgets the last scan (the watching starts anew); the times of the last alerts stay.
    void forgetLastScan() { lastScan.clear(); }

private:
    struct Place
    {
        int kind; // index into alertedKinds
        int x;
        int y;

        friend bool operator<(const Place &a, const Place &b)
        {
            return a.kind != b.kind ? a.kind < b.kind : a.y != b.y ? a.y < b.y : a.x < b.x;
        }
    };

    int kindIndex(int signature) const;
    bool wasInLastScan(int kind, int x, int y) const;

    std::vector<int> alertedKinds;
    std::vector<QString> kindNames;       // by kind index
    std::vector<qint64> lastAlertMs;      // by kind index
    std::vector<bool> alerted;            // by kind index: whether an alert was sent yet
    std::vector<int> kindOfSignature;     // signature index -> kind index, or -1
    std::vector<Place> lastScan;          // the last scan's objects of alerted kinds, by kind, y, x
};

#endif
