// The page ciphers of the disk page manager: the cipher and hash pair of
// each algorithm, the single-buffer routines and TVEXPageCipher, which keeps
// a password's ciphers keyed (invariant 3 of VEXDiskPageManager.h tells which
// pages are coded).
#include <exception>
#include <memory>
#include <string>

#include "foundation/cipher/VEXCipher.h"
#include "foundation/cipher/VEXSecurity.h"
#include "storage/disk/VEXDiskPageManager.h"

namespace vex {

namespace {

// The cipher class and the hash class that go together for one algorithm ordinal; both are null
// when the ordinal has no pair.
struct PairClasses {
  TCipherClass Cipher;
  THashClass Hash;
};

// The cipher and hash of each TVEXCryptoAlgorithm, by ordinal.
PairClasses PairOf(uint8_t Algorithm) {
  // Two algorithms can share a cipher and differ only in the hash, such as Rijndael with RipeMD128
  // or RipeMD256, so the hash is part of what sets the algorithm apart.
  switch (Algorithm) {
    case craRijndael_128:
      return {TCipher_Rijndael::Class(), THash_RipeMD128::Class()};
    case craRijndael_256:
      return {TCipher_Rijndael::Class(), THash_RipeMD256::Class()};
    case craDES_Single:
      return {TCipher_1DES::Class(), THash_RipeMD128::Class()};
    case craDES_Triple:
      return {TCipher_3TDES::Class(), THash_RipeMD128::Class()};
    case craBlowfish:
      return {TCipher_Blowfish::Class(), THash_RipeMD256::Class()};
    case craTwofish_128:
      return {TCipher_Twofish::Class(), THash_RipeMD128::Class()};
    case craTwofish_256:
      return {TCipher_Twofish::Class(), THash_RipeMD256::Class()};
    case craSquare:
      return {TCipher_Square::Class(), THash_RipeMD128::Class()};
    // Any ordinal outside the listed cases gets the null pair, which callers treat as an unknown
    // algorithm.
    default:
      return {nullptr, nullptr};
  }
}

// A cipher of the pair, keyed from the password with its own vector.
std::shared_ptr<TCipher> MakePairCipher(uint8_t Algorithm, const std::string& Password) {
  const PairClasses pair = PairOf(Algorithm);
  if (pair.Cipher == nullptr) return nullptr;
  std::shared_ptr<TCipher> cipher = pair.Cipher->Create(Password);
  // The hash class is set before InitKey, so the key is derived with the pair's hash and not a
  // default one.
  cipher->SetHashClass(pair.Hash);
  cipher->InitKey(Password, cipher->Vector());
  return cipher;
}

// Builds and keys a new cipher on every call, then codes Buffer in place in both directions; it
// returns false for an unknown algorithm or any std::exception, not raising.
bool CodeWithFreshCipher(uint8_t Algorithm, uint8_t* Buffer, int32_t Size,
                         const std::string& Password, bool Encode) {
  try {
    std::shared_ptr<TCipher> cipher = MakePairCipher(Algorithm, Password);
    // An unknown algorithm fails before the buffer is touched.
    if (cipher == nullptr) return false;
    if (Encode) {
      cipher->EncodeBuffer(Buffer, Buffer, Size);
    } else {
      cipher->DecodeBuffer(Buffer, Buffer, Size);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Single buffers

bool EncryptPageBuffer(TVEXCryptoAlgorithm CryptoAlgorithm, uint8_t* Buffer, int32_t Size,
                       const std::string& Password) {
  // Each call pays for keying from the password; TVEXPageCipher keeps the keyed ciphers for
  // repeated pages.
  return CodeWithFreshCipher(CryptoAlgorithm, Buffer, Size, Password, true);
}

bool DecryptPageBuffer(TVEXCryptoAlgorithm CryptoAlgorithm, uint8_t* Buffer, int32_t Size,
                       const std::string& Password) {
  return CodeWithFreshCipher(CryptoAlgorithm, Buffer, Size, Password, false);
}

// ---------------------------------------------------------------------------
// TVEXPageCipher

TVEXPageCipher::TVEXPageCipher() = default;
TVEXPageCipher::~TVEXPageCipher() = default;

void TVEXPageCipher::SetPassword(const std::string& Password) {
  FPassword = Password;
  // Dropping every cached cipher makes the next CipherFor key a new one from the new password, so
  // no page is coded with the old key.
  for (auto& cipher : FCiphers) cipher.reset();
}

TCipher* TVEXPageCipher::CipherFor(uint8_t Algorithm) {
  // Bounds the index into FCiphers; an ordinal below the count with no pair still yields null from
  // MakePairCipher.
  if (Algorithm >= kCryptoAlgorithmCount) return nullptr;
  std::shared_ptr<TCipher>& cipher = FCiphers[Algorithm];
  // Ciphers are keyed lazily, once per algorithm, on first use; a null result is not cached and is
  // tried again next time.
  if (cipher == nullptr) cipher = MakePairCipher(Algorithm, FPassword);
  return cipher.get();
}

bool TVEXPageCipher::Encrypt(uint8_t Algorithm, uint8_t* Buffer, int32_t Size) {
  return Code(Algorithm, Buffer, Size, true);
}

bool TVEXPageCipher::Decrypt(uint8_t Algorithm, uint8_t* Buffer, int32_t Size) {
  return Code(Algorithm, Buffer, Size, false);
}

bool TVEXPageCipher::Code(uint8_t Algorithm, uint8_t* Buffer, int32_t Size, bool Encode) {
  try {
    TCipher* cipher = CipherFor(Algorithm);
    if (cipher == nullptr) return false;
    // Every buffer starts the chain afresh, as a newly keyed cipher would.
    cipher->Done();
    if (Encode) {
      cipher->EncodeBuffer(Buffer, Buffer, Size);
    } else {
      cipher->DecodeBuffer(Buffer, Buffer, Size);
    }
    // Resetting again after coding leaves the cached cipher with no chain state from this buffer.
    cipher->Done();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace vex
