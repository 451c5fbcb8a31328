// make-sample: writes the bundled sample picture, a game-like background with every known object
// planted at a known place, and lists the hits that a scan of it must give.

#include "resultsfile.h"
#include "samplepicture.h"

#include <QImageWriter>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make-sample PICTURE.png\n");
        return 2;
    }
    const Sample::SamplePicture sample = Sample::makeSamplePicture();
    QImageWriter writer(QString::fromLocal8Bit(argv[1]), "png");
    if (!writer.write(sample.picture)) {
        std::fprintf(stderr, "make-sample: %s: %s\n", argv[1], qPrintable(writer.errorString()));
        return 1;
    }
    const QByteArray text = resultsText(sample.planted, Signatures::table);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
}
