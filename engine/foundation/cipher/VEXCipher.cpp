// TCipher: key derivation, the vector, the cmCTS chaining and the protection
// actions of a cipher; and the process-wide cipher list.
#include "foundation/cipher/VEXCipher.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/VEXStartup.h"
#include "rtl/Format.h"

namespace vex {

namespace {
// Bit numbers in FFlags, set and cleared through SetStateFlag. Protect clears both bits. InitKey
// sets kFlagHasHashKey once it has keyed from a digest, and FinishInit sets kFlagInitialized,
// which CheckCanCode and StartCoding require.
constexpr int kFlagHasHashKey = 0;
constexpr int kFlagInitialized = 1;

// Bytes rounded up to whole 32-bit words; for example, 17 bytes give 5 words. This keeps each
// storage area that starts after another one word-aligned.
size_t RoundUpToWords(int32_t bytes) { return (static_cast<size_t>(bytes) + 3) / 4; }

// Whether the n bytes at d either are the n bytes at s or lie apart from them:
// then coding eight bytes at a time gives what coding byte by byte gives.
bool SameOrApart(const uint8_t* s, const uint8_t* d, int32_t n) {
  // A partial overlap gives false: with s at 100, d at 104 and n = 8, the word path would read
  // bytes the same pass had already written.
  return s == d || s + n <= d || d + n <= s;
}

// Reads eight bytes at any alignment, in the platform's byte order; Store64 writes them back in
// the same order, so the XOR result matches the bytewise one.
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// d = a ^ b over one block, a word at a time where the buffers allow it.
void XorBlock(const uint8_t* a, const uint8_t* b, int32_t n, uint8_t* d) {
  // Blocks that are not a multiple of 8 bytes, or that partly overlap either input, fall back to
  // the bytewise XorBuffers.
  if (n % 8 != 0 || !SameOrApart(a, d, n) || !SameOrApart(b, d, n)) {
    XorBuffers(a, b, n, d);
    return;
  }
  for (int32_t i = 0; i < n; i += 8) Store64(d + i, Load64(a + i) ^ Load64(b + i));
}
}  // namespace

// --- TCipherClassInfo ----------------------------------------------------------------

bool TCipherClassInfo::InheritsFrom(const TCipherClassInfo* AClass) const {
  // The walk starts at this class itself, so every class counts as inheriting from itself.
  for (const TCipherClassInfo* c = this; c != nullptr; c = c->Parent)
    if (c == AClass) return true;
  return false;
}

void TCipherClassInfo::TestVector() const { throw rtl::Exception(TestVectorText); }
void TCipherClassInfo::SelfTest() const { throw rtl::Exception(sNotImplemented14); }

// --- TCipher -----------------------------------------------------------------------

TCipher::TCipher(TCipherClass AClass, TProtectionRef AProtection)
    : TProtection(std::move(AProtection)),
      FClass(AClass),
      FHashClass(THash_RipeMD256::Class()),
      FKeySize(AClass->KeySize),
      FBufSize(AClass->BufSize),
      FUserSize(AClass->UserSize) {
  // One zeroed allocation holds the user area, then Buffer, Vector and Feedback, each one block
  // rounded to words. With UserSize 10 and BufSize 16 that is 3 + 12 = 15 words: Buffer at byte
  // 12, Vector at 28, Feedback at 44.
  const size_t userWords = RoundUpToWords(FUserSize);
  const size_t blockWords = RoundUpToWords(FBufSize);
  const size_t words = userWords + 3 * blockWords;
  FStorage = std::make_unique<uint32_t[]>(words);
  FStorageBytes = words * 4;
  auto* bytes = reinterpret_cast<uint8_t*>(FStorage.get());
  FBuffer = bytes + userWords * 4;
  FVector = FBuffer + blockWords * 4;
  FFeedback = FVector + blockWords * 4;
}

// Protect first puts the storage into its wiped state. With an empty password the cipher stays
// uninitialised, and coding throws until it is keyed.
void TCipher::Construct(const std::string& Password) {
  Protect();
  if (!Password.empty()) InitKey(Password, nullptr);
}

// After Protect, the whole allocation is zeroed, including the padding that rounding to words
// added.
TCipher::~TCipher() {
  Protect();
  WipeBytes(FStorage.get(), FStorageBytes, 0);
}

// The hash object is built on first use from FHashClass; SetHashClass discards it, so the next
// call builds one of the new class.
THash& TCipher::Hash() {
  if (!FHash) FHash = FHashClass->Create(nullptr);
  return *FHash;
}

void TCipher::SetHashClass(THashClass Value) {
  // Null selects the default RipeMD256 class. Choosing the current class again keeps the existing
  // hash object and its state.
  if (Value == nullptr) Value = THash_RipeMD256::Class();
  if (Value == FHashClass) return;
  FHash.reset();
  FHashClass = Value;
}

void TCipher::SetStateFlag(int Index, bool Value) {
  if (Value)
    FFlags |= 1 << Index;
  else
    FFlags &= ~(1 << Index);
}

// Clearing both flags makes CheckCanCode throw until FinishInit runs again. The passes end with
// Vector and Feedback filled with 0xFF and Buffer and the user area zeroed.
void TCipher::Protect() {
  SetStateFlag(kFlagHasHashKey, false);
  SetStateFlag(kFlagInitialized, false);
  const size_t block = static_cast<size_t>(FBufSize);
  const size_t user = static_cast<size_t>(FUserSize);
  auto* userBytes = reinterpret_cast<uint8_t*>(FStorage.get());
  for (uint8_t pattern : {uint8_t(0xAA), uint8_t(0x55)}) {
    WipeBytes(FVector, block, pattern);
    WipeBytes(FFeedback, block, pattern);
    WipeBytes(FBuffer, block, pattern);
    WipeBytes(userBytes, user, pattern);
  }
  WipeBytes(FVector, block, 0xFF);
  WipeBytes(FFeedback, block, 0xFF);
  WipeBytes(FBuffer, block, 0x00);
  WipeBytes(userBytes, user, 0x00);
}

// Returns the key length to use, clamped to 0 .. KeySize: a 40-byte key with KeySize 32 uses 32
// bytes, and -1 uses 0. Earlier key state is wiped before that.
int32_t TCipher::StartInit(int32_t Size) {
  SetStateFlag(kFlagInitialized, false);
  Protect();
  if (Size < 0) Size = 0;
  if (Size > FKeySize) Size = FKeySize;
  return Size;
}

// Without an IVector, the vector becomes Protect's 0xFF block encrypted under the new key.
// Feedback starts equal to Vector, which is the state Done restores.
void TCipher::FinishInit(const void* IVector) {
  // IVector may be this cipher's own Vector, which Protect has just filled with
  // 0xFF: the copy onto itself then leaves that.
  if (IVector != nullptr)
    std::memmove(FVector, IVector, static_cast<size_t>(FBufSize));
  else
    EncryptBlock(FVector);
  std::memcpy(FFeedback, FVector, static_cast<size_t>(FBufSize));
  SetStateFlag(kFlagInitialized, true);
}

// The key text is hashed with Hash(), and the first min(digest size, KeySize) digest bytes key the
// cipher.
void TCipher::InitKey(const std::string& Key, const void* IVector) {
  THash& hash = Hash();
  hash.Init();
  hash.Calc(Key.data(), static_cast<int32_t>(Key.size()));
  hash.Done();
  const int32_t digestSize = hash.DigestKeySize();
  uint8_t* digest = hash.DigestKey();
  Init(digest, std::min(digestSize, FKeySize), IVector);
  // The digest is key material: leave it encrypted, and the chain at its start.
  EncodeBuffer(digest, digest, digestSize);
  Done();
  SetStateFlag(kFlagHasHashKey, true);
}

// Restarts the chain. When Feedback has moved away from Vector, its last value is kept in Buffer
// and Feedback returns to Vector, so the next coding run starts fresh; an untouched chain is left
// alone.
void TCipher::Done() {
  if (std::memcmp(FFeedback, FVector, static_cast<size_t>(FBufSize)) != 0) {
    std::memcpy(FBuffer, FFeedback, static_cast<size_t>(FBufSize));
    std::memcpy(FFeedback, FVector, static_cast<size_t>(FBufSize));
  }
}

// Only the cmCTS mode is coded; any other FMode raises errModeNotSupported.
void TCipher::CheckCanCode() const {
  if (!Initialized())
    throw ECipherException(rtl::Format(sCipherNotInitialized, ClassName()), errNotInitialized);
  if (FMode != cmCTS)
    throw ECipherException(rtl::Format(sCipherModeNotSupported, int32_t(FMode)),
                           errModeNotSupported);
}

// Each full block becomes E(plain XOR feedback), and the feedback is then XORed with that output.
// A shorter tail is XORed with E(feedback). With 16-byte blocks, 20 bytes give one chained block
// and a 4-byte tail. Calls split at block boundaries produce what one call would.
void TCipher::EncodeBuffer(const void* Source, void* Dest, int32_t DataSize) {
  CheckCanCode();
  const auto* src = static_cast<const uint8_t*>(Source);
  auto* dst = static_cast<uint8_t*>(Dest);
  const int32_t bs = FBufSize;
  for (; DataSize >= bs; DataSize -= bs, src += bs, dst += bs) {
    XorBlock(src, FFeedback, bs, dst);
    EncryptBlock(dst);
    XorBlock(FFeedback, dst, bs, FFeedback);
  }
  if (DataSize > 0) {
    std::memcpy(FBuffer, FFeedback, static_cast<size_t>(bs));
    EncryptBlock(FBuffer);
    XorBuffers(src, FBuffer, DataSize, dst);
    XorBuffers(FFeedback, FBuffer, bs, FFeedback);
  }
}

// Each full block decodes as D(cipher) XOR feedback, and the feedback is XORed with the
// ciphertext. The tail is coded just as EncodeBuffer codes it, so the two calls invert each other.
void TCipher::DecodeBuffer(const void* Source, void* Dest, int32_t DataSize) {
  CheckCanCode();
  const auto* src = static_cast<const uint8_t*>(Source);
  auto* dst = static_cast<uint8_t*>(Dest);
  const int32_t bs = FBufSize;
  for (; DataSize >= bs; DataSize -= bs, src += bs, dst += bs) {
    std::memcpy(FBuffer, src, static_cast<size_t>(bs));
    DecryptBlock(FBuffer);
    // The word path runs only for whole 8-byte words and when Source and Dest are either the same
    // or fully apart.
    if (bs % 8 == 0 && SameOrApart(src, dst, bs)) {
      for (int32_t i = 0; i < bs; i += 8) {
        const uint64_t c = Load64(src + i);  // read before Dest, which may be Source
        Store64(dst + i, Load64(FBuffer + i) ^ Load64(FFeedback + i));
        Store64(FFeedback + i, Load64(FFeedback + i) ^ c);
      }
      continue;
    }
    for (int32_t i = 0; i < bs; ++i) {
      const uint8_t c = src[i];  // read before Dest, which may be Source, is written
      dst[i] = FBuffer[i] ^ FFeedback[i];
      FFeedback[i] ^= c;
    }
  }
  if (DataSize > 0) {
    std::memcpy(FBuffer, FFeedback, static_cast<size_t>(bs));
    EncryptBlock(FBuffer);
    XorBuffers(src, FBuffer, DataSize, dst);
    XorBuffers(FFeedback, FBuffer, bs, FFeedback);
  }
}

// --- Protection actions ----------------------------------------------------------

void TCipher::StartCoding(TPAction Action) {
  // Every action except paCalc restarts the chain through Done before and after the base class's
  // coding, so each run codes from Vector.
  if (!Initialized())
    throw ECipherException(rtl::Format(sCipherNotInitialized, ClassName()), errNotInitialized);
  if (Action != paCalc) {
    if (Action == paWipe) throw rtl::Exception(sNotImplemented12);
    Done();
  }
  TProtection::StartCoding(Action);
}

void TCipher::FinishCoding(TPAction Action) {
  TProtection::FinishCoding(Action);
  if (Action != paCalc) {
    if (Action == paWipe) throw rtl::Exception(sNotImplemented12);
    Done();
  }
}

// For decoding, the cipher decodes before the base class sees the data; for other actions it
// encodes after. It codes only actions present in Actions().
void TCipher::CodeData(void* Buffer, int32_t Size, TPAction Action) {
  if (Action == paDecode) {
    if (Actions().Contains(paDecode)) DecodeBuffer(Buffer, Buffer, Size);
    TProtection::CodeData(Buffer, Size, Action);
  } else {
    TProtection::CodeData(Buffer, Size, Action);
    if (Actions().Contains(Action)) EncodeBuffer(Buffer, Buffer, Size);
  }
}

// --- Cipher list -------------------------------------------------------------------

namespace {
// Stays null until CreateCipherList runs; GetCipherList raises an engine-not-started error before
// that and after FreeCipherList.
std::unique_ptr<std::vector<TCipherListEntry>> gCipherList;
}  // namespace

std::vector<TCipherListEntry>& GetCipherList() {
  if (!gCipherList) RaiseEngineNotStarted("The cipher list");
  return *gCipherList;
}

// Replaces any list already present, so classes added through AddCipherClass are dropped.
void CreateCipherList() {
  // The one cipher the library lists when it is loaded.
  gCipherList = std::make_unique<std::vector<TCipherListEntry>>(
      std::vector<TCipherListEntry>{{"Rijndael=", TCipher_Rijndael::Class()}});
}

void FreeCipherList() noexcept { gCipherList.reset(); }

namespace {
// Strips bytes at or below the space character, control characters included, from both ends.
std::string TrimText(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}
}  // namespace

// A null class is refused. A blank name comes from the class name: a leading T is dropped, then
// everything through the first underscore, so TCipher_Rijndael gives Rijndael. A class already
// listed has its text replaced, never added twice.
bool AddCipherClass(TCipherClass CipherClass, const std::string& Name,
                    const std::string& Description) {
  if (CipherClass == nullptr) return false;
  std::string name = TrimText(Name);
  if (name.empty()) {
    name = CipherClass->ClassName;
    if (!name.empty() && name[0] == 'T') name.erase(0, 1);
    const size_t underscore = name.find('_');
    if (underscore != std::string::npos) name.erase(0, underscore + 1);
  }
  std::string text = name + "=" + Description;
  auto& list = GetCipherList();
  for (auto& entry : list) {
    if (entry.CipherClass == CipherClass) {
      entry.Text = std::move(text);
      return true;
    }
  }
  list.push_back({std::move(text), CipherClass});
  return true;
}

}  // namespace vex
