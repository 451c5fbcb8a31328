/*
 * Moves pictures between files and memory: loading decodes a file and converts it to scan form,
 * while saving encodes into an OutputFile that is committed only once the writer has succeeded.
 * Both return false on failure, with the reason in *error.
 */
#include "picturefile.h"

#include "objectscan.h"
#include "outputfile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

bool loadPicture(const QString &fileName, QImage *picture, QString *error)
{
    // Checked before the reader is made, so that a directory gets a message of its own.
    if (QFileInfo(fileName).isDir()) {
        *error = QCoreApplication::translate("VandoFinder", "Is a directory");
        return false;
    }
    QImageReader reader(fileName);
    const QImage image = reader.read();
    if (image.isNull()) {
        *error = reader.errorString();
        return false;
    }
    *picture = toScanImage(image);
    return true;
}

bool savePicture(const QImage &picture, const QString &fileName, QString *error)
{
    if (picture.isNull()) {
        *error = QCoreApplication::translate("VandoFinder", "There is no picture yet");
        return false;
    }
    OutputFile file(fileName);
    if (!file.open(error))
        return false;
    QImageWriter writer(file.device(), "png");
    writer.setQuality(100); // stored without compression: large, quick to write
    if (!writer.write(picture)) {
        *error = writer.errorString();
        return false;
    }
    return file.commit(error);
}
