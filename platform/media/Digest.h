#pragma once
// A cryptographic digest of bytes: names things by their content where keeping the content
// itself would keep what it says (an identifier to be replaced, for one).

#include <array>
#include <cstddef>
#include <cstdint>

namespace media {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(const void* data, size_t size);

}  // namespace media
