/*
 * Computes SHA-256 with Qt's QCryptographicHash. Begin gives the caller a digest of its own, which
 * takes data piece by piece and returns lower-case hex text.
 */
#include "app/qt/QtSha256.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace {

class QtSha256Digest final : public ISha256Digest {
public:
    void Add(const void* bytes, size_t count) override
    {
        m_Hash.addData(QByteArrayView(static_cast<const char*>(bytes), qsizetype(count)));
    }
    std::string Hex() override { return m_Hash.result().toHex().toStdString(); }

private:
    QCryptographicHash m_Hash{QCryptographicHash::Sha256};
};

}  // namespace

std::unique_ptr<ISha256Digest> QtSha256::Begin()
{
    return std::make_unique<QtSha256Digest>();
}
