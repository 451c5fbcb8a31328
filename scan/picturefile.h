#ifndef VANDOFINDER_PICTUREFILE_H
#define VANDOFINDER_PICTUREFILE_H

#include <QImage>
#include <QString>

// Reads a picture in any format Qt reads, once. Only on success is *picture replaced, by the picture
// in scan form (see toScanImage); on failure *picture is left as it was and *error says why.
bool loadPicture(const QString &fileName, QImage *picture, QString *error);

// Writes the picture as PNG with quality 100, as a whole file (see OutputFile). An empty picture writes nothing and creates no file.
bool savePicture(const QImage &picture, const QString &fileName, QString *error);

#endif
