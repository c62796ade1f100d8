// Fuzzes values and bit arrays read from their stream forms. The first input
// byte chooses the reader (even: a value; odd: a bit array), the rest is the
// stream. What loads is used as the engine uses it: a value is compared with
// itself and with values of other types, read as text and cast to every
// type; a bit array is searched both ways and counted. Both must save to a
// form that loads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../../sql/fuzz/FuzzFixture.h"
#include "foundation/VEXStream.h"
#include "foundation/VEXTypes.h"
#include "foundation/value/VEXVariant.h"
#include "rtl/Exception.h"

namespace {

std::vector<uint8_t> BytesOf(vex::TVEXMemoryStream& Stream) {
  const auto* bytes = static_cast<const uint8_t*>(Stream.Buffer());
  return std::vector<uint8_t>(bytes, bytes + Stream.GetSize());
}

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "%s\n", What);
  std::abort();
}

template <class T>
std::vector<uint8_t> SavedForm(const T& Object) {
  vex::TVEXMemoryStream stream;
  Object.SaveToStream(stream);
  return BytesOf(stream);
}

template <class T>
void CheckRoundTrip(const T& Loaded) {
  const std::vector<uint8_t> first = SavedForm(Loaded);
  vex::TVEXMemoryStream stream;
  if (!first.empty()) stream.Write(first.data(), static_cast<int32_t>(first.size()));
  stream.Seek(0, rtl::soFromBeginning);
  T again;
  try {
    again.LoadFromStream(stream);
  } catch (const rtl::Exception&) {
    Fail("what was saved does not load");
  }
  if (SavedForm(again) != first) Fail("the saved form changed on its second round");
}

void UseValue(const vex::TVEXVariant& Value) {
  vex::TVEXVariant others[4];
  others[0].SetAsInteger(7);
  others[1].SetAsDouble(2.5);
  others[2].SetAsAnsiString("text");
  others[3].SetAsWideString(u"wide");
  for (const bool caseInsensitive : {false, true}) {
    try {
      Value.Compare(Value, true, caseInsensitive, false);
    } catch (const rtl::Exception&) {
    }
    for (const vex::TVEXVariant& other : others) {
      try {
        Value.Compare(other, true, caseInsensitive, true);
      } catch (const rtl::Exception&) {
      }
      try {
        other.Compare(Value, false, caseInsensitive, false);
      } catch (const rtl::Exception&) {
      }
    }
  }
  try {
    Value.AsAnsiString();
    Value.AsWideString();
  } catch (const rtl::Exception&) {
  }
  for (int type = vex::bftUnknown; type <= vex::bftBFile; ++type) {
    vex::TVEXVariant copy;
    copy.Assign(Value, true);
    try {
      copy.Cast(static_cast<vex::TVEXBaseFieldType>(type));
      copy.AsAnsiString();
    } catch (const rtl::Exception&) {
    }
  }
}

void UseBits(const vex::TVEXBitsArray& Bits) {
  // Long bitmaps are walked over their first bits only.
  const int32_t size = Bits.Size() < (1 << 16) ? Bits.Size() : (1 << 16);
  int32_t set = 0;
  for (int32_t i = 0; i < size; ++i) set += Bits.GetBit(i) ? 1 : 0;
  if (size == Bits.Size() && set != Bits.NonZeroBitCount()) Fail("the set-bit count is wrong");
  int32_t at = -1;
  for (int32_t steps = 0; steps < 64 && Bits.Find(at < 0, true, at, at); ++steps) {
  }
  at = -1;
  for (int32_t steps = 0; steps < 64 && Bits.Find(at < 0, false, at, at); ++steps) {
  }
  for (int32_t p = 0; p < Bits.NonZeroBitCount() && p < 64; ++p) {
    const int32_t no = Bits.GetBitNoByBitPosition(p);
    if (no < 0 || no >= Bits.Size() || !Bits.GetBit(no)) Fail("a bit position names no set bit");
    if (Bits.GetBitPositionByBitNo(no) != p) Fail("a set bit's position differs");
  }
  int32_t first = 0;
  Bits.FindBit(true, first);
  Bits.FindBit(false, first);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sqlfuzz::StartOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  vex::TVEXMemoryStream stream;
  if (Size > 1) stream.Write(Data + 1, static_cast<int32_t>(Size - 1));
  stream.Seek(0, rtl::soFromBeginning);
  if (Data[0] % 2 == 0) {
    vex::TVEXVariant value;
    try {
      value.LoadFromStream(stream);
    } catch (const rtl::Exception&) {
      return 0;
    }
    UseValue(value);
    CheckRoundTrip(value);
  } else {
    vex::TVEXBitsArray bits;
    try {
      bits.LoadFromStream(stream);
    } catch (const rtl::Exception&) {
      return 0;
    }
    UseBits(bits);
    CheckRoundTrip(bits);
  }
  return 0;
}
