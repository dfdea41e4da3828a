#include "app/qt/QtSha256.h"

#include <QByteArray>
#include <QCryptographicHash>

std::string QtSha256::Hex(const std::string& bytes)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}
