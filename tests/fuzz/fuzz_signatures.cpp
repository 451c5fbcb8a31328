// Fuzz target: the signature file reader. Whatever the bytes, it must not crash, hang or allocate
// beyond the limits of a file (libFuzzer's -timeout and -malloc_limit_mb, see `make fuzz`); a set
// it accepts must keep every rule of the format, print to a text that reads back to the same text,
// and scan to the same hits and the same channel buffer with every engine as with the
// plain scan, on a picture made from its own tests; and a set learned from that picture the same.

#include "objectscan.h"
#include "signaturefile.h"
#include "signaturelearner.h"
#include "support/pictures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void failure(const char *what)
{
    std::fprintf(stderr, "accepted signature set: %s\n", what);
    std::abort();
}

void checkRules(const SignatureStore &store)
{
    using namespace SignatureFile;
    if (store.scanMargin() < 0 || store.scanMargin() > maxScanMargin)
        failure("margin out of range");
    if (store.size() < 1 || store.size() > maxSignatures)
        failure("number of signatures out of range");
    for (const SignatureStore::Entry &entry : store.entries()) {
        if (entry.name.isEmpty() || entry.name.size() > 4 * maxNameCharacters)
            failure("name length out of range");
        if (entry.tests.empty() || int(entry.tests.size()) > maxTests)
            failure("number of tests out of range");
        int ordinary = 0;
        for (const PixelTest &test : entry.tests) {
            if (std::abs(test.dx) > store.scanMargin() || std::abs(test.dy) > store.scanMargin())
                failure("offset outside the margin");
            for (const auto [low, high] : {std::pair{test.redMin, test.redMax},
                                           std::pair{test.greenMin, test.greenMax},
                                           std::pair{test.blueMin, test.blueMax}}) {
                if (low < minBound || high > maxBound || high - low < 2)
                    failure("range out of bounds or empty");
            }
            ordinary += test.exclude ? 0 : 1;
        }
        if (entry.requiredHits < 1 || entry.requiredHits > ordinary)
            failure("requiredHits out of range");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    SignatureStore store;
    QString error;
    if (!readSignatureText(text, QStringLiteral("fuzz.json"), &store, &error)) {
        if (error.isEmpty())
            failure("refused without a message");
        return 0;
    }
    checkRules(store);
    const QByteArray printed = signatureFileText(store);
    SignatureStore again;
    if (!readSignatureText(printed, QStringLiteral("printed.json"), &again, &error)
            || signatureFileText(again) != printed)
        failure("its printed text does not read back to the same set");

    // A picture from the set's own tests, with some of its signatures planted whole.
    pictures::Random random(std::uint32_t(qHash(text)));
    const SignatureSet set = store.set();
    const int margin = set.scanMargin;
    const int width = 2 * margin + pictures::uniform(random, 1, 24);
    const int height = 2 * margin + pictures::uniform(random, 1, 16);
    QImage picture = pictures::randomPicture(width, height, random, set);
    for (int n = 0; n < 8; ++n)
        pictures::plant(picture, set.signatures[pictures::uniform(random, 0, set.signatureCount - 1)],
                        pictures::uniform(random, margin, width - margin - 1),
                        pictures::uniform(random, margin, height - margin - 1), random);

    // One scanner per engine for the whole run (libFuzzer gives its inputs no other owner), so that
    // each set is scanned with the tables and memory that the last one left.
    static std::map<QString, ObjectScanner> scanners;
    const QString difference = pictures::differingEngine(picture, set, &scanners);
    if (!difference.isEmpty()) {
        std::fprintf(stderr, "%s differs with a set of %d signatures on a %dx%d picture\n",
                     qPrintable(difference), set.signatureCount, width, height);
        std::abort();
    }

    // A set learned from that picture (an example where one of the planted signatures may be, any
    // settings the bytes give) is a signature file like any other: it keeps every rule, reads back
    // the same, and every engine scans it as the plain scan does.
    LearnSettings settings;
    settings.margin = pictures::uniform(random, 0, 8);
    settings.size = 2 * pictures::uniform(random, 0, settings.margin) + 1;
    settings.maxTests = pictures::uniform(random, 1, 20);
    settings.tolerance = pictures::uniform(random, 0, 24);
    settings.onlyExamples = pictures::uniform(random, 0, 1) == 1;
    if (width > 2 * settings.margin && height > 2 * settings.margin) {
        const LearnExample example{0, pictures::uniform(random, settings.margin, width - settings.margin - 1),
                                   pictures::uniform(random, settings.margin, height - settings.margin - 1)};
        const LearnResult learned = learnSignature("Fuzz", {{picture, QStringLiteral("fuzz"), false}}, {example},
                                                   settings);
        if (learned.outcome == LearnResult::Learned) {
            checkRules(learned.store);
            SignatureStore read;
            if (!readSignatureText(signatureFileText(learned.store), QStringLiteral("learned.json"), &read, &error)
                || signatureFileText(read) != signatureFileText(learned.store))
                failure("a learned set does not read back to the same set");
            const QString learnedDifference = pictures::differingEngine(picture, learned.store.set());
            if (!learnedDifference.isEmpty()) {
                std::fprintf(stderr, "%s differs with a learned set on a %dx%d picture\n",
                             qPrintable(learnedDifference), width, height);
                std::abort();
            }
        } else if (learned.outcome == LearnResult::BadRequest) {
            failure("a learn request within the limits was refused");
        }
    }
    return 0;
}
