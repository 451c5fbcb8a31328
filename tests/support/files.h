#ifndef VANDOFINDER_TESTS_FILES_H
#define VANDOFINDER_TESTS_FILES_H

#include <QByteArray>
#include <QFile>
#include <QString>

// The whole file, or "<unreadable>" where it cannot be read (so that a comparison shows why).
inline QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

#endif
