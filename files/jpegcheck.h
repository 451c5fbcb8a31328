#ifndef VANDOFINDER_JPEGCHECK_H
#define VANDOFINDER_JPEGCHECK_H

#include <QByteArray>
#include <QString>

// Whether a JPEG file holds the whole picture that it declares. A JPEG decoder fills what is missing
// or cannot be read with grey and goes on, so a picture that decoded is checked here once more, from
// the file's bytes:
//
// - the segments, each of its declared length, from the start-of-image marker to the end-of-image
//   marker, and the compressed data after each start of scan up to the next marker;
// - in sequential Huffman-coded pictures (baseline and extended, the usual kind) the compressed data
//   of each scan, code by code: it must hold exactly the blocks that the frame and the scan declare,
//   every code must be one of its tables', and no more than a few bytes may follow the last block.
//   Progressive, lossless and arithmetic-coded pictures, pictures that declare their height only
//   after the data and those with restart markers get the structural check alone.
//
// Returns an empty string for a whole file, else what is wrong, as a phrase that follows "The JPEG
// file is truncated or damaged: " ("it ends before the picture does" where the file is cut short).
QString jpegDamage(const QByteArray &file);

#endif
