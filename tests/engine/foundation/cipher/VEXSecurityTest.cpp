/*
 * Tests the hash classes through their class objects and the instances those objects create. A
 * digest is built by Init, one or more Calc calls and Done, and is then read back from DigestKey.
 * The helpers Digest and OneShot give the reference result that the other tests compare against. A
 * probe subclass captures the final padded block. Further tests cover the class-level text,
 * buffer, stream and file helpers, the progress callback, the CodeBuffer actions, and the refusal
 * of TestVector and SelfTest.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/cipher/VEXSecurity.h"
#include "rtl/Stream.h"

namespace vex {
namespace {

// These are the classes the piecewise test loops over, so a class added here comes under that
// check.
const THashClass kAllHashes[] = {THash_MD4::Class(), THash_RipeMD128::Class(),
                                 THash_RipeMD256::Class()};

// Copies exactly DigestKeySize bytes from DigestKey, so the result only means something after
// Done.
std::string Digest(THash& hash) {
  return std::string(reinterpret_cast<const char*>(hash.DigestKey()),
                     static_cast<size_t>(hash.DigestKeySize()));
}

// The reference digest is the whole input passed in a single Calc between Init and Done.
std::string OneShot(THashClass cls, const std::string& data) {
  auto hash = cls->Create();
  hash->Init();
  hash->Calc(data.data(), static_cast<int32_t>(data.size()));
  hash->Done();
  return Digest(*hash);
}

TEST(Hash, FeedingInPiecesGivesTheDigestOfTheWhole) {
  std::string data(300, '\0');
  // Multiplying by 13 and truncating to char gives a varied byte pattern, so a piece that is fed
  // twice or skipped changes the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13);
  for (THashClass cls : kAllHashes) {
    // Pieces of 55, 56, 63, 64 and 65 land on either side of the 64-byte block and of byte 56,
    // where the final block's length field starts. Sizes 1 and 200 are the extremes.
    for (int piece : {1, 7, 55, 56, 63, 64, 65, 200}) {
      SCOPED_TRACE(std::string(cls->ClassName) + " in pieces of " + std::to_string(piece));
      auto hash = cls->Create();
      hash->Init();
      for (size_t pos = 0; pos < data.size(); pos += size_t(piece))
        hash->Calc(data.data() + pos, int32_t(std::min(size_t(piece), data.size() - pos)));
      hash->Done();
      EXPECT_EQ(Digest(*hash), OneShot(cls, data));
    }
  }
}

// The final block carries the message length in bits as a 64-bit number; with
// a 32-bit byte count its upper half would be lost from 512 MiB on.
class LastBlockProbe : public THash_MD4 {
 public:
  // Overwrites the byte count between Init and Done, so the padding is built for a length that was
  // never fed.
  void SetCount(uint64_t count) { FCount = count; }
  uint8_t Last[64] = {};

 protected:
  // Copies each block just before it is hashed, so after Done the array Last holds the final
  // block.
  void HashBlock() override {
    std::memcpy(Last, FBuffer, 64);
    THash_MD4::HashBlock();
  }
};

TEST(Hash, LengthInTheFinalBlockKeepsBitsAbove32) {
  LastBlockProbe probe;
  probe.Init();
  // 2^29 bytes times 8 is 2^32 bits, so the low 32 bits of the length are zero and only bit 32 is
  // set.
  probe.SetCount(uint64_t(1) << 29);  // 512 MiB: 2^32 bits
  probe.Done();
  // In little-endian order 2^32 sets only byte 4 of the 8-byte length field.
  const uint8_t expected[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(probe.Last + 56, expected, 8), 0);
  // With no data fed, the final block begins with the padding byte 0x80.
  EXPECT_EQ(probe.Last[0], 0x80);
}

TEST(Hash, ClassOperationsGiveTheDigestAsTextInAFormat) {
  const std::string abc = OneShot(THash_RipeMD128::Class(), "abc");
  EXPECT_EQ(THash_RipeMD128::Class()->CalcString("abc", nullptr, fmtMIME64),
            BytesToFormat(abc, fmtMIME64));
  // With fmtCOPY the raw digest bytes come back unchanged.
  EXPECT_EQ(THash_RipeMD128::Class()->CalcBuffer("abc", 3, nullptr, fmtCOPY), abc);
  EXPECT_EQ(THash_RipeMD128::Class()->CalcString("abc", nullptr, fmtDEFAULT),
            THash_RipeMD128::Class()->CalcString("abc", nullptr, fmtMIME64));
  auto hash = THash_RipeMD256::Class()->Create();
  hash->Init();
  hash->Done();
  EXPECT_EQ(hash->DigestStr(fmtCOPY), OneShot(THash_RipeMD256::Class(), ""));
  EXPECT_THROW(hash->DigestStr(fmtHEX), rtl::Exception);  // no alphabet
}

// The callback is a plain function pointer and cannot capture, so the reports go to a global that
// is cleared before use.
std::vector<std::pair<int32_t, int32_t>> gSecurityProgress;
void RecordSecurityProgress(TProtection*, int32_t current, int32_t maximal) {
  gSecurityProgress.emplace_back(current, maximal);
}

TEST(Hash, CalcStreamHashesFromThePositionOrTheWholeStreamWithProgress) {
  std::string data(5000, 'q');
  rtl::TMemoryStream stream;
  stream.WriteBuffer(data.data(), int32_t(data.size()));

  gSecurityProgress.clear();
  // The callback is reset right after the call so that later tests record nothing.
  ProgressCallback() = &RecordSecurityProgress;
  EXPECT_EQ(THash_MD4::Class()->CalcStream(stream, -1, nullptr, fmtCOPY),
            OneShot(THash_MD4::Class(), data));
  ProgressCallback() = nullptr;
  // The expected reports are the start at 0, one report after a 4096-byte read, the end at 5000,
  // and a closing {0, 0}.
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {0, 5000}, {4096, 5000}, {5000, 5000}, {0, 0}};
  EXPECT_EQ(gSecurityProgress, expected);

  // A count of -1 above hashed all 5000 bytes even though the write left the position at the end.
  // A count of 10 hashes from the current position, bytes 1000 to 1009.
  stream.SetPosition(1000);
  EXPECT_EQ(THash_MD4::Class()->CalcStream(stream, 10, nullptr, fmtCOPY),
            OneShot(THash_MD4::Class(), data.substr(1000, 10)));
}

TEST(Hash, CalcFileHashesTheWholeFile) {
  const std::string path =
      std::filesystem::temp_directory_path() / ("vexsecurity-" + std::to_string(::getpid()));
  const std::string data(10000, 'z');
  std::ofstream(path, std::ios::binary) << data;
  EXPECT_EQ(THash_RipeMD256::Class()->CalcFile(path, nullptr, fmtCOPY),
            OneShot(THash_RipeMD256::Class(), data));
  std::filesystem::remove(path);
}

TEST(HashProtection, CalcFeedsTheChainAndScrambleReplacesPiecesByDigests) {
  std::string data = "thirty-two bytes of data to hash";
  const std::string plain = data;
  THash_MD4 calc;
  // paCalc feeds the buffer into the digest and leaves the buffer as it was.
  calc.CodeBuffer(data.data(), int32_t(data.size()), paCalc);
  EXPECT_EQ(data, plain);
  EXPECT_EQ(Digest(calc), OneShot(THash_MD4::Class(), plain));

  THash_MD4 scramble;
  // With paScramble the first 16 bytes become the MD4 digest of the first 16 plain bytes, and the
  // rest changes too.
  scramble.CodeBuffer(data.data(), int32_t(data.size()), paScramble);
  EXPECT_EQ(data.substr(0, 16), OneShot(THash_MD4::Class(), plain.substr(0, 16)));
  EXPECT_NE(data.substr(16), plain.substr(16));

  // Encoding and decoding use the same key stream.
  THash_RipeMD128 coder;
  data = plain;
  coder.CodeBuffer(data.data(), int32_t(data.size()), paEncode);
  EXPECT_NE(data, plain);
  coder.CodeBuffer(data.data(), int32_t(data.size()), paDecode);
  EXPECT_EQ(data, plain);

  try {
    coder.CodeBuffer(data.data(), 4, paWipe);
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    // The message text is compared exactly.
    EXPECT_STREQ(e.what(), "Not implemented 12");
  }
}

TEST(HashClasses, TestVectorAndSelfTestRefuseWithTheirTexts) {
  const std::pair<THashClass, const char*> cases[] = {
      {THash_MD4::Class(), "THash_MD4.TestVector not implemented 28"},
      {THash_RipeMD128::Class(), "THash_RipeMD128.TestVector not implemented 30"},
      {THash_RipeMD256::Class(), "THash_RipeMD256.TestVector not implemented 31"}};
  for (const auto& [cls, text] : cases) {
    // EXPECT_THROW alone cannot see the message, so the inner catch checks the text and rethrows
    // for the outer check.
    EXPECT_THROW(
        {
          try {
            cls->TestVector();
          } catch (const rtl::Exception& e) {
            EXPECT_STREQ(e.what(), text);
            throw;
          }
        },
        rtl::Exception);
    EXPECT_THROW(cls->SelfTest(), rtl::Exception);
  }
  EXPECT_EQ(THash_RipeMD256::Class()->DigestKeySize(), 32);
  // The class object reports THash_MD4 among the ancestors of THash_RipeMD256.
  EXPECT_TRUE(THash_RipeMD256::Class()->InheritsFrom(THash_MD4::Class()));
}

}  // namespace
}  // namespace vex
