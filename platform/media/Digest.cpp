/*
 * Hashes a buffer of any length in one call by feeding it to Qt's hash object piece by piece.
 */
#include "media/Digest.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QCryptographicHash>
#include <algorithm>

namespace media {

Sha256Digest Sha256(const void* data, size_t size) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  const auto* bytes = static_cast<const char*>(data);
  // QByteArrayView takes a signed size: large inputs go in pieces.
  while (size > 0) {
    // Pieces are at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5, with the same digest as one pass.
    const size_t n = std::min<size_t>(size, size_t{1} << 30);
    hash.addData(QByteArrayView(bytes, static_cast<qsizetype>(n)));
    bytes += n;
    size -= n;
  }
  Sha256Digest out{};
  const QByteArray result = hash.result();
  std::copy_n(result.constData(), std::min<size_t>(out.size(), static_cast<size_t>(result.size())),
              out.begin());
  return out;
}

}  // namespace media
