// A database's password and the cipher pair it encrypts with. The components
// and the disk engine both speak of them, so they live in the base storage
// layer, where neither has to reach into the other.
#pragma once

#include <cstdint>
#include <string>

namespace vex {

// The cipher and hash pair of an encrypted database; stored as one byte.
enum TVEXCryptoAlgorithm : uint8_t {
  craRijndael_128 = 0,
  craRijndael_256 = 1,
  craDES_Single = 2,
  craDES_Triple = 3,
  craBlowfish = 4,
  craTwofish_128 = 5,
  craTwofish_256 = 6,
  craSquare = 7
};
inline constexpr int kCryptoAlgorithmCount = 8;

// A database password (Windows-1252 bytes) and the pair it encrypts with.
struct TVEXPassword {
  std::string Password;
  TVEXCryptoAlgorithm CryptoAlgorithm = craRijndael_128;
};

}  // namespace vex
