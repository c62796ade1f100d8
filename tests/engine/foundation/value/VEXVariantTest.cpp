/*
 * Table-driven gtest checks of TVEXVariant, a value that holds one payload block tagged with a
 * TVEXBaseFieldType. Every typed read goes through the Readers() table, and each ReadRow's
 * expectations follow that table's column order; failures are compared by their
 * EVEXException::NativeError. Other tests cover several rules: the first typed write fixes the
 * type, a write reuses the owned block only when type and size match, and a linked or short block
 * is replaced. They also show how SetNull, SetDataType, Assign and SetData treat the block, and
 * the stream record of type byte, null flag, size and payload, including short and refused
 * records. Tests on the ValueTest fixture run under comma format settings, and the ValueMemory
 * tests swap the global MemoryManager and restore it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VEXVariantTestSupport.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXMemory.h"
#include "foundation/VEXStream.h"
#include "foundation/value/VEXVariant.h"
#include "rtl/CodePage.h"
#include "rtl/FormatSettings.h"

namespace vex {
namespace {

using test::Payload;
using namespace test::payload;

// Renders with up to 17 significant digits and %g's trimming, so whole values print with no point
// and short fractions print exactly: 2.5 gives "2.5" and 4000000000 gives "4000000000".
std::string Num(long double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17Lg", v);
  return buf;
}

// Every typed read, rendered as text so that one table row holds them all; a
// failure shows as "!" and its native error.
const std::vector<std::pair<const char*, std::function<std::string(const TVEXVariant&)>>>&
Readers() {
  // Built on first call and shared by reference. Its order is the column order of
  // ReadRow::expected, so index 10 is AsAnsiString and 11 is AsWideString, which the null test
  // relies on. AsInt64 uses std::to_string because %.17Lg switches to exponent form past 17
  // digits. The wide read is narrowed to Windows-1252 so every column is one std::string.
  static const std::vector<std::pair<const char*, std::function<std::string(const TVEXVariant&)>>>
      readers = {
          {"AsShortint", [](const TVEXVariant& v) { return Num(v.AsShortint()); }},
          {"AsSmallint", [](const TVEXVariant& v) { return Num(v.AsSmallint()); }},
          {"AsInteger", [](const TVEXVariant& v) { return Num(v.AsInteger()); }},
          {"AsInt64", [](const TVEXVariant& v) { return std::to_string(v.AsInt64()); }},
          {"AsByte", [](const TVEXVariant& v) { return Num(v.AsByte()); }},
          {"AsWord", [](const TVEXVariant& v) { return Num(v.AsWord()); }},
          {"AsCardinal", [](const TVEXVariant& v) { return Num(v.AsCardinal()); }},
          {"AsSingle", [](const TVEXVariant& v) { return Num(v.AsSingle()); }},
          {"AsDouble", [](const TVEXVariant& v) { return Num(v.AsDouble()); }},
          {"AsExtended", [](const TVEXVariant& v) { return Num(v.AsExtended()); }},
          {"AsAnsiString", [](const TVEXVariant& v) { return v.AsAnsiString(); }},
          {"AsWideString",
           [](const TVEXVariant& v) { return rtl::Utf16ToWin1252(v.AsWideString()); }},
          {"AsVEXDate", [](const TVEXVariant& v) { return Num(v.AsVEXDate()); }},
          {"AsVEXTime", [](const TVEXVariant& v) { return Num(v.AsVEXTime()); }},
          {"AsVEXDateTime",
           [](const TVEXVariant& v) {
             // Shown as date/time so a value that converts only one part still shows the other,
             // e.g. "-1/0" for an int8.
             const TVEXDateTime dt = v.AsVEXDateTime();
             return Num(dt.Date) + "/" + Num(dt.Time);
           }},
          {"AsBoolean",
           [](const TVEXVariant& v) { return std::string(v.AsBoolean() ? "T" : "F"); }},
          {"AsCurrency", [](const TVEXVariant& v) { return Num(v.AsCurrency()); }},
      };
  return readers;
}

// Runs one reader by index and turns an EVEXException into "!" plus its native code, so a failing
// read is one more comparable string, e.g. "!30016" for a null. Other exception types are not
// caught and end the test.
std::string Read(const TVEXVariant& v, size_t reader) {
  try {
    return Readers()[reader].second(v);
  } catch (const EVEXException& e) {
    return "!" + std::to_string(e.NativeError);
  }
}

// One payload and its seventeen expected readings; the test asserts the count against Readers()
// before indexing.
struct ReadRow {
  const char* name;
  Payload payload;
  std::vector<std::string> expected;  // in the order of Readers()
};

// Columns: Shortint Smallint Integer Int64 Byte Word Cardinal Single Double
// Extended AnsiString WideString VEXDate VEXTime VEXDateTime Boolean Currency.
std::vector<ReadRow> ReadRows() {
  // Shared by every text storage form holding "12": numeric reads parse the text, AsVEXTime gives
  // 12 * 3600000 = 43200000, AsVEXDate refuses with 30051 and AsBoolean gives F.
  const std::vector<std::string> text12 = {"12", "12", "12", "12", "12", "12", "12", "12", "12",
                                           "12", "12", "12",
                                           // a bare number is an hour, never a date
                                           "!30051", "43200000", "693594/43200000", "F", "12"};
  // Every read of these types raises the same code; the BLOB copy differs only in AsAnsiString,
  // which gives its bytes up to the terminator.
  const std::vector<std::string> none(17, "!30052");
  std::vector<std::string> blob = none;
  blob[10] = "ab";
  // Integer reads keep the low bits of the source. For int16 300, Shortint gives 300 - 256 = 44.
  // int32 100000 is 0x186A0, so its low byte 160 reads as -96 and its low 16 bits 34464 read as
  // -31072. uint32 4000000000 read as Integer gives 4000000000 - 4294967296 = -294967296. int64
  // 4294967301 is 2^32 + 5, so every read of 32 bits or fewer gives 5, and AsSingle gives
  // 4294967296 because a float's 24-bit mantissa drops the 5. Reals truncate toward zero first, so
  // -2.5 gives -2, which read as Byte is 254.
  return {
      {"char", Ansi("12", bftChar), text12},
      {"varchar", Ansi("12"), text12},
      {"widechar", Wide(u"12", bftWideChar), text12},
      {"widevarchar", Wide(u"12"), text12},
      {"clob", Clob("12", 2), text12},
      {"wideclob", WClob(u"12", 4), text12},
      {"int8",
       I8(-1),
       {"-1", "-1", "-1", "-1", "255", "65535", "4294967295", "-1", "-1", "-1", "-1", "-1", "-1",
        "-1", "-1/0", "T", "-1"}},
      {"int16",
       I16(300),
       {"44", "300", "300", "300", "44", "300", "300", "300", "300", "300", "300", "300", "300",
        "300", "300/0", "T", "300"}},
      {"int32",
       I32(100000),
       {"-96", "-31072", "100000", "100000", "160", "34464", "100000", "100000", "100000", "100000",
        "100000", "100000", "100000", "100000", "100000/0", "T", "100000"}},
      {"int64",
       I64(4294967301LL),
       {"5", "5", "5", "4294967301", "5", "5", "5", "4294967296", "4294967301", "4294967301",
        "4294967301", "4294967301", "5", "5", "5/0", "T", "4294967301"}},
      {"uint8",
       U8(200),
       {"-56", "200", "200", "200", "200", "200", "200", "200", "200", "200", "200", "200", "200",
        "200", "200/0", "T", "200"}},
      {"uint16",
       U16(65535),
       {"-1", "-1", "65535", "65535", "255", "65535", "65535", "65535", "65535", "65535", "65535",
        "65535", "65535", "65535", "65535/0", "T", "65535"}},
      {"uint32",
       U32(4000000000u),
       {"0", "10240", "-294967296", "4000000000", "0", "10240", "4000000000", "4000000000",
        "4000000000", "4000000000", "4000000000", "4000000000", "-294967296", "-294967296",
        "-294967296/0", "T", "4000000000"}},
      {"single",
       F32(2.5f),
       {"2", "2", "2", "2", "2", "2", "2", "2.5", "2.5", "2.5", "2,5", "2,5", "2", "2",
        "2/43200000", "T", "2.5"}},
      {"double",
       F64(-2.5),
       {"-2", "-2", "-2", "-2", "254", "65534", "4294967294", "-2.5", "-2.5", "-2.5", "-2,5",
        "-2,5", "-2", "-2", "-2/-43200000", "T", "-2.5"}},
      {"extended",
       Ext(1e10L),
       {"0", "-7168", "1410065408", "10000000000", "0", "58368", "1410065408", "10000000000",
        "10000000000", "10000000000", "10000000000", "10000000000", "1410065408", "64000000",
        "1410065408/0", "T", "10000000000"}},
      {"date",
       Date(736213),
       {"-43", "15317", "736213", "736213", "213", "15317", "736213", "736213", "736213", "736213",
        "06.09.2016", "06.09.2016", "736213", "736213", "736213/0", "T", "736213"}},
      {"time",
       Time(45045000),
       {"8", "21768", "45045000", "45045000", "8", "21768", "45045000", "45045000", "45045000",
        "45045000", "12:30:45", "12:30:45", "45045000", "45045000", "-2147483648/45045000", "T",
        "45045000"}},
      {"datetime",
       DT(736213, 43200000),
       {"-43", "15317", "736213", "736213", "213", "15317", "736213", "736213.5", "736213.5",
        "736213.5", "06.09.2016 12:00:00", "06.09.2016 12:00:00", "736213", "43200000",
        "736213/43200000", "T", "736213.5"}},
      {"logical",
       Logic(true),
       {"1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "True", "True", "!30052", "!30052",
        "!30052", "T", "!30052"}},
      {"currency",
       Curr(2.5),
       {"2", "2", "2", "2", "2", "2", "2", "2.5", "2.5", "2.5", "2,5", "2,5", "!30052", "!30052",
        "!30052", "T", "2.5"}},
      {"blob made from text", Blob(std::string("ab\0", 3)), blob},
      {"bytes", Payload{bftBytes, "ab"}, none},
      {"varbytes", Payload{bftVarBytes, "ab"}, none},
      {"bfile", Payload{bftBFile, "ab"}, none},
      {"unknown", Payload{bftUnknown, "ab"}, none},
  };
}

// Fixture for the tests whose text reads depend on format settings.
class ValueTest : public ::testing::Test {
 protected:
  // Applied for each test object's lifetime and undone when it ends. This is why text reads of
  // reals show "2,5" while Num, which formats with snprintf, shows "2.5".
  rtl::ScopedFormatSettings settings_{test::CommaSettings()};
};

TEST_F(ValueTest, TypedReadsConvertFromEveryBaseType) {
  // Extended 1e10 follows the same low-bit rule: 1e10 - 2 * 4294967296 = 1410065408 for Integer,
  // whose low 16 bits 58368 read as -7168. Time 45045000 renders as 12:30:45 because 12 * 3600000
  // + 30 * 60000 + 45000 = 45045000.
  for (const ReadRow& row : ReadRows()) {
    TVEXVariant v;
    // The last argument true copies the row's bytes, so v owns its block rather than linking to
    // the row.
    v.SetData(row.payload.bytes.data(), row.payload.Size(), row.payload.type, true);
    // Stops at a row whose list is shorter than the table, which the inner loop would otherwise
    // index past its end.
    ASSERT_EQ(row.expected.size(), Readers().size()) << row.name;
    for (size_t i = 0; i < Readers().size(); ++i) {
      EXPECT_EQ(Read(v, i), row.expected[i]) << row.name << " read " << Readers()[i].first;
    }
  }
}

TEST_F(ValueTest, NullReadsGiveEmptyTextAndOtherwiseRaise) {
  // A typed value with no payload, so it is null from the start.
  TVEXVariant v(bftVarchar);
  for (size_t i = 0; i < Readers().size(); ++i) {
    // Indexes 10 and 11 are AsAnsiString and AsWideString in Readers().
    const bool text = i == 10 || i == 11;
    EXPECT_EQ(Read(v, i), text ? "" : "!30016") << Readers()[i].first;
  }
  try {
    v.AsInteger();
  } catch (const EVEXException& e) {
    EXPECT_STREQ(e.what(), "Value is Null - Native error: 30016");
  }
}

// The first typed write into a fresh value fixes its type; later writes keep the
// type and convert into it.
TEST_F(ValueTest, TypedWritesFixTheTypeOnceThenConvert) {
  // code stays 0 for rows that must succeed; a non-zero code means the write must raise it, and
  // expected is then left empty.
  struct Row {
    const char* name;
    TVEXBaseFieldType initial;
    std::function<void(TVEXVariant&)> write;
    Payload expected;  // bftUnknown type: the write fails with `code`
    int32_t code = 0;
  };
  // TDateTime writes show the offsets. TDate 42619.75 drops the fraction and adds 693594 to the
  // day, giving 736213. TTime 42619.5 keeps only the fraction, half of 86400000 ms, which is
  // 43200000. TDateTime 42619.5 gives both parts. Writes into a typed value convert: 300 into int8
  // keeps the low byte 44, and -2.7 truncates to -2.
  const Row rows[] = {
      {"shortint", bftUnknown, [](TVEXVariant& v) { v.SetAsShortint(-1); }, I8(-1)},
      {"smallint", bftUnknown, [](TVEXVariant& v) { v.SetAsSmallint(-2); }, I16(-2)},
      {"integer", bftUnknown, [](TVEXVariant& v) { v.SetAsInteger(5); }, I32(5)},
      {"int64", bftUnknown, [](TVEXVariant& v) { v.SetAsInt64(-6); }, I64(-6)},
      {"byte", bftUnknown, [](TVEXVariant& v) { v.SetAsByte(7); }, U8(7)},
      {"word", bftUnknown, [](TVEXVariant& v) { v.SetAsWord(8); }, U16(8)},
      {"cardinal", bftUnknown, [](TVEXVariant& v) { v.SetAsCardinal(9); }, U32(9)},
      {"longword", bftUnknown, [](TVEXVariant& v) { v.SetAsLongWord(10); }, U32(10)},
      {"single", bftUnknown, [](TVEXVariant& v) { v.SetAsSingle(0.5f); }, F32(0.5f)},
      {"double", bftUnknown, [](TVEXVariant& v) { v.SetAsDouble(1.5); }, F64(1.5)},
      {"extended", bftUnknown, [](TVEXVariant& v) { v.SetAsExtended(2.5L); }, Ext(2.5L)},
      {"ansi", bftUnknown, [](TVEXVariant& v) { v.SetAsAnsiString("abc"); }, Ansi("abc")},
      {"wide", bftUnknown, [](TVEXVariant& v) { v.SetAsWideString(u"abc"); }, Wide(u"abc")},
      {"vexdate", bftUnknown, [](TVEXVariant& v) { v.SetAsVEXDate(3); }, Date(3)},
      {"vextime", bftUnknown, [](TVEXVariant& v) { v.SetAsVEXTime(4); }, Time(4)},
      {"vexdatetime", bftUnknown,
       [](TVEXVariant& v) {
         v.SetAsVEXDateTime({1, 2});
       },
       DT(1, 2)},
      {"tdate", bftUnknown, [](TVEXVariant& v) { v.SetAsTDate(42619.75); }, Date(736213)},
      {"ttime", bftUnknown, [](TVEXVariant& v) { v.SetAsTTime(42619.5); }, Time(43200000)},
      {"tdatetime", bftUnknown, [](TVEXVariant& v) { v.SetAsTDateTime(42619.5); },
       DT(736213, 43200000)},
      {"boolean", bftUnknown, [](TVEXVariant& v) { v.SetAsBoolean(true); }, Logic(true)},
      {"logical", bftUnknown, [](TVEXVariant& v) { v.SetAsLogical(false); }, Logic(false)},
      {"currency", bftUnknown, [](TVEXVariant& v) { v.SetAsCurrency(2.25); }, Curr(2.25)},
      // writes into a value that has a type
      {"text into integer", bftSignedInt32, [](TVEXVariant& v) { v.SetAsAnsiString("12"); },
       I32(12)},
      {"integer into text", bftVarchar, [](TVEXVariant& v) { v.SetAsInteger(5); }, Ansi("5")},
      {"integer into int8 cuts", bftSignedInt8, [](TVEXVariant& v) { v.SetAsInteger(300); },
       I8(44)},
      {"real into integer truncates", bftSignedInt32, [](TVEXVariant& v) { v.SetAsDouble(-2.7); },
       I32(-2)},
      {"ansi into wide", bftWideVarchar, [](TVEXVariant& v) { v.SetAsAnsiString("\xE9"); },
       Wide(u"\u00E9")},
      {"ansi into fixed char", bftChar, [](TVEXVariant& v) { v.SetAsAnsiString("ab"); },
       Ansi("ab", bftChar)},
      {"boolean into date fails", bftDate, [](TVEXVariant& v) { v.SetAsBoolean(true); }, {}, 30052},
      {"bad text into integer fails",
       bftSignedInt32,
       [](TVEXVariant& v) { v.SetAsAnsiString("x"); },
       {},
       30051},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // For the fresh-value rows initial is bftUnknown, so the write itself chooses the type.
    TVEXVariant v(row.initial);
    int32_t code = 0;
    try {
      row.write(v);
    } catch (const EVEXException& e) {
      code = e.NativeError;
    }
    EXPECT_EQ(code, row.code);
    // A successful or failed write never leaves the value linked.
    EXPECT_FALSE(v.IsDataLinked());
    // A failed write must leave the value null and still of the type it had before the write.
    if (row.code != 0) {
      // A failed write leaves the value null with its type.
      EXPECT_TRUE(v.IsNull());
      EXPECT_EQ(v.DataType(), row.initial);
      continue;
    }
    ASSERT_FALSE(v.IsNull());
    EXPECT_EQ(v.DataType(), row.expected.type);
    // Compares the raw payload bytes in hex, so both the width and the byte layout must equal the
    // support builder's payload.
    EXPECT_EQ(test::Hex(std::string(static_cast<const char*>(v.pData()), v.DataSize())),
              test::Hex(row.expected.bytes));
  }
}

TEST_F(ValueTest, LaterWritesKeepTheType) {
  TVEXVariant v;
  // The first write fixes bftSignedInt32. The later text "12" is parsed into it, so the size stays
  // 4 rather than the 3 bytes the text would take.
  v.SetAsInteger(5);
  v.SetAsAnsiString("12");
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.DataSize(), 4);
  EXPECT_EQ(v.AsInteger(), 12);
}

TEST_F(ValueTest, EmptyTextWriteLeavesTheValueNull) {
  // An 8-bit text payload includes its terminator: "abc" takes 4 bytes and StrLen reports 3. An
  // empty write nulls the value but keeps bftVarchar, and StrLen then reports -1.
  TVEXVariant v(bftVarchar);
  v.SetAsAnsiString("abc");
  EXPECT_EQ(v.DataSize(), 4);
  EXPECT_EQ(v.StrLen(), 3);
  v.SetAsAnsiString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.AsAnsiString(), "");
  EXPECT_EQ(v.StrLen(), -1);

  TVEXVariant w;
  w.SetAsWideString(u"abc");
  EXPECT_EQ(w.DataType(), bftWideVarchar);
  // Wide text takes two bytes per unit plus a two-byte terminator: (3 + 1) * 2 = 8.
  EXPECT_EQ(w.DataSize(), 8);
  EXPECT_EQ(w.StrLen(), 3);
  w.SetAsWideString(u"");
  EXPECT_TRUE(w.IsNull());
}

// A text of the type and size the value's own block holds goes over that
// block; any other text (another size, empty, another type) and a value that
// only links to another's block end as a fresh write does, and the block a
// value links to never changes.
TEST_F(ValueTest, ATextWriteGoesOverOnlyABlockOfItsOwnTypeAndSize) {
  TVEXVariant v(bftVarchar);
  v.SetAsAnsiString("abc");
  // "abc" and "xyz" both take 4 bytes, so the second write must land in this same block.
  void* block = v.pData();
  v.SetAsAnsiString("xyz");
  EXPECT_EQ(v.pData(), block);
  EXPECT_EQ(v.AsAnsiString(), "xyz");
  // Every byte goes in, the text ending at its first terminator.
  v.SetAsAnsiString(std::string_view("a\0c", 3));
  // Three bytes plus a terminator is again 4, so the block is reused, and the read stops at the
  // embedded NUL.
  EXPECT_EQ(v.DataSize(), 4);
  EXPECT_EQ(std::string(static_cast<const char*>(v.pData()), 4), std::string("a\0c\0", 4));
  EXPECT_EQ(v.AsAnsiString(), "a");
  v.SetNull();
  // SetNull kept the 4-byte block, so a same-size write brings the value back in it.
  v.SetAsAnsiString("uvw");
  EXPECT_FALSE(v.IsNull());
  EXPECT_EQ(v.AsAnsiString(), "uvw");
  v.SetAsAnsiString("longer");
  // Seven bytes differ from the four held, so a new block replaces the old one.
  EXPECT_EQ(v.DataSize(), 7);
  EXPECT_EQ(v.AsAnsiString(), "longer");
  v.SetAsAnsiString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftVarchar);

  TVEXVariant source(bftVarchar);
  source.SetAsAnsiString("abc");
  TVEXVariant linked;
  // false makes linked share source's block; the write below must give linked its own block so
  // that source still reads "abc".
  linked.Assign(source, false);
  linked.SetAsAnsiString("xyz");
  EXPECT_FALSE(linked.IsDataLinked());
  EXPECT_EQ(linked.AsAnsiString(), "xyz");
  EXPECT_EQ(source.AsAnsiString(), "abc");

  TVEXVariant w;
  w.SetAsWideString(u"ab");
  block = w.pData();
  w.SetAsWideString(u"cd");
  EXPECT_EQ(w.pData(), block);
  EXPECT_EQ(w.AsWideString(), u"cd");
  // Four bytes of 8-bit text into a wide value of four: converted, not
  // copied.
  w.SetAsWideString(u"c");
  ASSERT_EQ(w.DataSize(), 4);
  // "efg" as 8-bit text would also take 4 bytes, the size of the wide block holding u"c" ((1 + 1)
  // * 2). Yet the value keeps bftWideVarchar and converts the text instead of copying its bytes.
  w.SetAsAnsiString("efg");
  EXPECT_EQ(w.DataType(), bftWideVarchar);
  EXPECT_EQ(w.AsWideString(), u"efg");
}

// A payload of the right type but the wrong size (set raw by a caller) is
// replaced, never overwritten beyond its end.
TEST_F(ValueTest, TypedWriteDoesNotOverrunAShortPayload) {
  const char two[2] = {1, 2};
  TVEXVariant v;
  // Raw SetData may hand over a block shorter than the type; the typed write must allocate a
  // 4-byte block instead of writing four bytes into two.
  v.SetData(two, 2, bftSignedInt32, true);
  v.SetAsInteger(0x01020304);
  EXPECT_EQ(v.DataSize(), 4);
  EXPECT_EQ(v.AsInteger(), 0x01020304);
}

// Each typed accessor writes in place only over a block of its own type and
// size that the value owns, and reads in place only a block of its own type
// that holds the whole number; anything else takes the general road.
template <class T>
void CheckTypedAccessor(TVEXBaseFieldType Type, T (TVEXVariant::*Get)() const,
                        void (TVEXVariant::*Set)(T), T A, T B) {
  // Get and Set are one accessor pair and A and B two distinct values. The trace tags failures
  // with the type's number because the helper runs for many types.
  SCOPED_TRACE(static_cast<int>(Type));
  TVEXVariant v(Type);
  (v.*Set)(A);
  // A second same-type write that leaves this address unchanged shows the in-place path was taken.
  void* block = v.pData();
  (v.*Set)(B);
  EXPECT_EQ(v.pData(), block);
  EXPECT_EQ((v.*Get)(), B);
  // A linked value gets its own block; the source keeps its number.
  TVEXVariant linked;
  // false links to v's block instead of copying it.
  linked.Assign(v, false);
  (linked.*Set)(A);
  EXPECT_FALSE(linked.IsDataLinked());
  EXPECT_EQ((linked.*Get)(), A);
  EXPECT_EQ((v.*Get)(), B);
  // A block of the type but one byte long is replaced, not overrun; read,
  // it gives its one byte.
  const unsigned char one = 7;
  TVEXVariant shortBlock;
  shortBlock.SetData(&one, 1, Type, true);
  // first holds the byte 7 in its lowest-addressed byte and zero elsewhere, which is what the
  // one-byte block must read as.
  T first{};
  std::memcpy(&first, &one, 1);
  EXPECT_EQ((shortBlock.*Get)(), first);
  (shortBlock.*Set)(B);
  // After the write the block has the type's full width.
  EXPECT_EQ(shortBlock.DataSize(), static_cast<int32_t>(sizeof(T)));
  EXPECT_EQ((shortBlock.*Get)(), B);
  // A null value refuses the read, keeping its block for the next write.
  v.SetNull();
  EXPECT_THROW((v.*Get)(), EVEXException);
  (v.*Set)(A);
  EXPECT_EQ((v.*Get)(), A);
}

TEST_F(ValueTest, TypedAccessorsWorkInPlaceOnlyOnABlockOfTheirOwn) {
  // Each call pairs an accessor with the storage type it works in place on. Date and Time go
  // through plain int32 values and Currency through a double.
  CheckTypedAccessor<int8_t>(bftSignedInt8, &TVEXVariant::AsShortint, &TVEXVariant::SetAsShortint,
                             -3, 4);
  CheckTypedAccessor<int16_t>(bftSignedInt16, &TVEXVariant::AsSmallint, &TVEXVariant::SetAsSmallint,
                              -300, 301);
  CheckTypedAccessor<int32_t>(bftSignedInt32, &TVEXVariant::AsInteger, &TVEXVariant::SetAsInteger,
                              -70000, 70001);
  CheckTypedAccessor<int64_t>(bftSignedInt64, &TVEXVariant::AsInt64, &TVEXVariant::SetAsInt64,
                              -(int64_t{1} << 40), int64_t{1} << 41);
  CheckTypedAccessor<uint8_t>(bftUnsignedInt8, &TVEXVariant::AsByte, &TVEXVariant::SetAsByte, 200,
                              201);
  CheckTypedAccessor<uint16_t>(bftUnsignedInt16, &TVEXVariant::AsWord, &TVEXVariant::SetAsWord,
                               60000, 60001);
  CheckTypedAccessor<uint32_t>(bftUnsignedInt32, &TVEXVariant::AsCardinal,
                               &TVEXVariant::SetAsCardinal, 4000000000u, 4000000001u);
  CheckTypedAccessor<float>(bftSingle, &TVEXVariant::AsSingle, &TVEXVariant::SetAsSingle, 1.5f,
                            -2.25f);
  CheckTypedAccessor<double>(bftDouble, &TVEXVariant::AsDouble, &TVEXVariant::SetAsDouble, 0.1,
                             -1e300);
  CheckTypedAccessor<int32_t>(bftDate, &TVEXVariant::AsVEXDate, &TVEXVariant::SetAsVEXDate, 700000,
                              700001);
  CheckTypedAccessor<int32_t>(bftTime, &TVEXVariant::AsVEXTime, &TVEXVariant::SetAsVEXTime, 1000,
                              86399999);
  CheckTypedAccessor<double>(bftCurrency, &TVEXVariant::AsCurrency, &TVEXVariant::SetAsCurrency,
                             12.5, -0.0001);

  // The date-time pair has no scalar type, so it is checked by hand the same way: an in-place
  // rewrite, then a linked value that must split off on write.
  TVEXVariant stamp(bftDateTime);
  stamp.SetAsVEXDateTime(TVEXDateTime{700000, 5});
  void* block = stamp.pData();
  stamp.SetAsVEXDateTime(TVEXDateTime{700001, 6});
  EXPECT_EQ(stamp.pData(), block);
  EXPECT_EQ(stamp.AsVEXDateTime().Date, 700001);
  EXPECT_EQ(stamp.AsVEXDateTime().Time, 6);
  TVEXVariant linked;
  linked.Assign(stamp, false);
  linked.SetAsVEXDateTime(TVEXDateTime{1, 2});
  EXPECT_FALSE(linked.IsDataLinked());
  EXPECT_EQ(stamp.AsVEXDateTime().Date, 700001);
  // A date read as a date-time goes through the conversion.
  TVEXVariant day(bftDate);
  day.SetAsVEXDate(700002);
  EXPECT_EQ(day.AsVEXDateTime().Date, 700002);
  EXPECT_EQ(day.AsVEXDateTime().Time, 0);
}

TEST_F(ValueTest, SetNullKeepsThePayload) {
  TVEXVariant v;
  v.SetAsInteger(5);
  void* payload = v.pData();
  // The type argument does not retype a value that holds data: the type stays bftSignedInt32, with
  // the same block and size 4, and only the null flag changes.
  v.SetNull(bftDouble);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.pData(), payload);
  EXPECT_EQ(v.DataSize(), 4);
}

TEST_F(ValueTest, AssignCopiesOrLinks) {
  TVEXVariant source;
  source.SetAsInteger(5);
  // Kept on the heap so it can be destroyed before source, showing that a linked value frees
  // nothing it links to.
  auto linked = std::make_unique<TVEXVariant>();
  linked->Assign(source, false);
  TVEXVariant copy;
  copy.Assign(source, true);
  EXPECT_TRUE(linked->IsDataLinked());
  EXPECT_FALSE(copy.IsDataLinked());
  EXPECT_EQ(linked->pData(), source.pData());
  EXPECT_NE(copy.pData(), source.pData());

  source.SetAsInteger(9);  // in place
  EXPECT_EQ(linked->AsInteger(), 9);
  EXPECT_EQ(copy.AsInteger(), 5);
  linked.reset();  // frees nothing of the source
  EXPECT_EQ(source.AsInteger(), 9);

  // A typed write to a linked value gives it its own payload.
  TVEXVariant other;
  other.Assign(source, false);
  // A typed write to a linked value gives it its own block, so source keeps 9.
  other.SetAsInteger(1);
  EXPECT_FALSE(other.IsDataLinked());
  EXPECT_EQ(source.AsInteger(), 9);

  TVEXVariant null(bftDouble);
  // Assigning a null with copy true makes the target null with the source's type.
  copy.Assign(null, true);
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(copy.DataType(), bftDouble);
}

TEST_F(ValueTest, SetDataCopiesOrLinks) {
  char buffer[4] = {'a', 'b', 'c', 0};
  TVEXVariant linked;
  // false links to the caller's buffer, so the later 'x' shows through; copy took its bytes at the
  // call.
  linked.SetData(buffer, 4, bftVarchar, false);
  TVEXVariant copy;
  copy.SetData(buffer, 4, bftVarchar, true);
  buffer[0] = 'x';
  EXPECT_EQ(linked.AsAnsiString(), "xbc");
  EXPECT_EQ(copy.AsAnsiString(), "abc");
  // A copy of the same size reuses the block the value owns.
  void* block = copy.pData();
  copy.SetData("def", 4, bftVarchar, true);
  EXPECT_EQ(copy.pData(), block);
  EXPECT_EQ(copy.AsAnsiString(), "def");
  // A 3-byte copy differs in size, so the block is replaced and the read gives "de".
  copy.SetData("de", 3, bftVarchar, true);
  EXPECT_EQ(copy.AsAnsiString(), "de");
}

TEST_F(ValueTest, CopyDataToAddress) {
  TVEXVariant v;
  char out[8] = {};
  // A null value gives false and copies nothing.
  EXPECT_FALSE(v.CopyDataToAddress(out, -1));  // null
  v.SetAsInteger(0x04030201);
  EXPECT_TRUE(v.CopyDataToAddress(out, 4));
  // The bytes come out in memory order; 0x04030201 gives 01 02 03 04 on the little-endian layout
  // the expectation assumes.
  EXPECT_EQ(std::string(out, 4), std::string("\x01\x02\x03\x04", 4));
  try {
    // A buffer smaller than the payload raises 20056 instead of receiving part of it.
    v.CopyDataToAddress(out, 3);
    FAIL();
  } catch (const EVEXException& e) {
    EXPECT_EQ(e.NativeError, 20056);
    EXPECT_STREQ(e.what(), "Buffer size exceeded - Native error: 20056");
  }
  TVEXVariant empty;
  // A one-byte varchar holding only its terminator also gives false.
  empty.SetData("", 1, bftVarchar, true);
  EXPECT_FALSE(empty.CopyDataToAddress(out, -1));
}

// Setting a type converts a non-null value and quietly empties one that the new
// type cannot hold.
TEST_F(ValueTest, SetDataTypeConvertsOrClears) {
  TVEXVariant v;
  v.SetAsAnsiString("12");
  // Retyping converts the payload: the text "12" becomes the int32 12.
  v.SetDataType(bftSignedInt32);
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.AsInteger(), 12);

  TVEXVariant x;
  x.SetAsAnsiString("x");
  // Text that does not parse raises nothing: the value ends null, of the new type, with no block.
  x.SetDataType(bftSignedInt32);  // no error
  EXPECT_EQ(x.DataType(), bftSignedInt32);
  EXPECT_TRUE(x.IsNull());
  EXPECT_EQ(x.pData(), nullptr);

  TVEXVariant b;
  b.SetAsBoolean(true);
  b.SetDataType(bftDate);  // a pair without conversion
  EXPECT_EQ(b.DataType(), bftDate);
  EXPECT_TRUE(b.IsNull());

  // A null value is retyped; a payload it still holds is dropped.
  TVEXVariant n;
  n.SetAsInteger(5);
  n.SetNull();
  n.SetDataType(bftDouble);
  EXPECT_EQ(n.DataType(), bftDouble);
  EXPECT_EQ(n.pData(), nullptr);

  // A CLOB becomes 8-bit text by gaining a terminator; a linked one is copied.
  char clob[3] = {'a', 'b', 'c'};
  TVEXVariant c;
  // The 3-byte CLOB has no terminator. Retyping to bftVarchar makes an owned 4-byte block that
  // adds one.
  c.SetData(clob, 3, bftClob, false);
  c.SetDataType(bftVarchar);
  EXPECT_FALSE(c.IsDataLinked());
  EXPECT_EQ(c.DataSize(), 4);
  EXPECT_EQ(c.AsAnsiString(), "abc");
}

TEST_F(ValueTest, TryToReduceWideStringToAnsiString) {
  TVEXVariant v;
  v.SetAsWideString(u"caf\u00E9 \u20AC");
  // The narrowing targets Windows-1252, where é is 0xE9 and the euro sign is 0x80.
  v.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.AsAnsiString(), "caf\xE9 \x80");

  TVEXVariant w;
  w.SetAsWideString(u"\u0105");  // no 8-bit form
  // A character outside that code page leaves the text wide and unchanged.
  w.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(w.DataType(), bftWideVarchar);
  EXPECT_EQ(w.AsWideString(), u"\u0105");

  TVEXVariant n(bftWideChar);
  // A null wide char still changes type, becoming a null bftVarchar.
  n.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(n.DataType(), bftVarchar);
  EXPECT_TRUE(n.IsNull());
}

TEST(ValueModule, GetDataTypeSize) {
  struct Row {
    TVEXBaseFieldType type;
    int32_t size;
  };
  // Sizes for a declared length of 10. 8-bit text adds one terminator byte (11), and wide text
  // doubles that (22). BLOB and CLOB kinds take the length as given, and fixed types ignore it.
  const Row rows[] = {
      {bftChar, 11},        {bftWideChar, 22},     {bftVarchar, 11},      {bftWideVarchar, 22},
      {bftSignedInt8, 1},   {bftSignedInt16, 2},   {bftSignedInt32, 4},   {bftSignedInt64, 8},
      {bftUnsignedInt8, 1}, {bftUnsignedInt16, 2}, {bftUnsignedInt32, 4}, {bftSingle, 4},
      {bftDouble, 8},       {bftExtended, 10},     {bftDate, 4},          {bftTime, 4},
      {bftDateTime, 8},     {bftBlob, 10},         {bftClob, 10},         {bftWideClob, 10},
      {bftLogical, 2},      {bftCurrency, 8},      {bftBytes, 11},        {bftVarBytes, 11}};
  for (const Row& r : rows) EXPECT_EQ(GetDataTypeSize(r.type, 10), r.size) << int(r.type);
  // bftUnknown and bftBFile both raise 30050, with a message naming 'Unknown' for either.
  for (TVEXBaseFieldType t : {bftUnknown, bftBFile}) {
    try {
      GetDataTypeSize(t, 10);
      FAIL();
    } catch (const EVEXException& e) {
      EXPECT_STREQ(e.what(), "Unknown DataType: 'Unknown' - Native error: 30050");
    }
  }
}

TEST(ValueModule, CopyValueToNewBuffer) {
  void* block = nullptr;
  int32_t size = 0;
  // Each call allocates through the global MemoryManager and reports the size, and the test frees
  // each block with FreeAndNillMem. "ab" takes 3 bytes with its terminator, u"ab" takes (2 + 1) *
  // 2 = 6, and a double takes 8.
  CopyValueToNewBuffer(bftVarchar, std::string_view("ab"), block, size);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::string(static_cast<char*>(block), 3), std::string("ab\0", 3));
  MemoryManager->FreeAndNillMem(block);

  CopyValueToNewBuffer(bftWideVarchar, std::u16string_view(u"ab"), block, size);
  EXPECT_EQ(size, 6);
  MemoryManager->FreeAndNillMem(block);

  const double d = 1.5;
  CopyValueToNewBuffer(bftDouble, &d, block, size);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(std::memcmp(block, &d, 8), 0);
  MemoryManager->FreeAndNillMem(block);

  // A type without a fixed size gives no block and no error.
  CopyValueToNewBuffer(bftBFile, &d, block, size);
  EXPECT_EQ(block, nullptr);
}

// Views the whole memory stream as bytes for hex comparison, whatever the current position.
std::string StreamBytes(TVEXMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Buffer()),
                     static_cast<size_t>(stream.GetSize()));
}

TEST(ValueStreamForm, WritesTypeNullFlagSizeAndPayload) {
  TVEXVariant text;
  // The saved record is a type byte and a null flag byte, then, for a non-null value, a 4-byte
  // little-endian size and the payload. For "abc" as bftVarchar that is type 03, flag 00, size 4
  // and the four bytes including the terminator.
  text.SetAsAnsiString("abc");
  TVEXMemoryStream stream;
  text.SaveToStream(stream);
  EXPECT_EQ(test::Hex(StreamBytes(stream)), "03 00 04 00 00 00 61 62 63 00 ");

  // The null flag is what is written: a payload kept by SetNull is not.
  TVEXMemoryStream nullStream;
  text.SetNull();
  text.SaveToStream(nullStream);
  EXPECT_EQ(test::Hex(StreamBytes(nullStream)), "03 FF ");

  // A value without payload whose flag was never set is written as null: it
  // has nothing to follow a size.
  TVEXMemoryStream emptyStream;
  TVEXVariant empty(bftDouble);
  // A null pointer with a size gives no payload, so the value is null and saves as type and flag
  // FF only.
  empty.SetData(nullptr, 8, bftDouble, false);
  ASSERT_TRUE(empty.IsNull());
  empty.SaveToStream(emptyStream);
  EXPECT_EQ(test::Hex(StreamBytes(emptyStream)), "0D FF ");
}

TEST(ValueStreamForm, LoadsWhatWasSaved) {
  TVEXMemoryStream stream;
  TVEXVariant source;
  source.SetAsWideString(u"h\u00E9");
  source.SaveToStream(stream);
  TVEXVariant null(bftDate);
  // Both records go into one stream back to back; each load reads one record and leaves the
  // position at the next.
  null.SaveToStream(stream);

  stream.SetPosition(0);
  TVEXVariant loaded;
  // Giving loaded an int32 payload first shows that a load replaces both type and payload; the
  // loaded block is owned, not linked to the stream.
  loaded.SetAsInteger(1);
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.DataType(), bftWideVarchar);
  EXPECT_FALSE(loaded.IsDataLinked());
  EXPECT_EQ(loaded.AsWideString(), u"h\u00E9");
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.DataType(), bftDate);
  EXPECT_TRUE(loaded.IsNull());
  // Loading a null record drops the earlier block instead of keeping it as SetNull does.
  EXPECT_EQ(loaded.pData(), nullptr);
}

TEST(ValueStreamForm, ReportsEachShortFieldWithItsCode) {
  struct Row {
    std::string bytes;
    int32_t code;
    std::string message = {};
  };
  // Each of the first four rows stops one field earlier: no type (10183), type only (10184), part
  // of the size (10185), and a payload shorter than its size (10186). A size near the int32
  // maximum and a negative size also raise 10186 without allocating, and a non-null size 0 raises
  // 30286.
  const Row rows[] = {
      {"", 10183},
      {"\x07", 10184},
      {std::string("\x07\x00\x04\x00", 4), 10185},
      // the message counts the bytes that are there, as the checked read would
      {std::string("\x07\x00\x04\x00\x00\x00\x01\x02", 8), 10186,
       "Cannot read from stream. Position = 6, Stream size = 8, Block size = 4, "
       "Bytes Read = 2 - Native error: 10186"},
      // a damaged size is refused before anything is allocated
      {std::string("\x07\x00\xF0\xFF\xFF\x7F\x01\x02", 8), 10186},
      {std::string("\x07\x00\xFE\xFF\xFF\xFF\x01\x02", 8), 10186},
      // a non-null value of size 0 cannot be allocated
      {std::string("\x03\x00\x00\x00\x00\x00", 6), 30286},
  };
  for (const Row& row : rows) {
    TVEXMemoryStream stream;
    stream.Write(row.bytes.data(), static_cast<int32_t>(row.bytes.size()));
    stream.SetPosition(0);
    TVEXVariant v;
    try {
      v.LoadFromStream(stream);
      ADD_FAILURE() << row.code;
    } catch (const EVEXException& e) {
      EXPECT_EQ(e.NativeError, row.code);
      // The message is compared only where a row gives one.
      if (!row.message.empty()) {
        EXPECT_EQ(std::string(e.what()), row.message);
      }
    }
    // Nothing half-read stays behind.
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.pData(), nullptr);
  }
}

// Fault mended: a damaged stream could hold a payload shorter than its type
// (a CHECK bound of a damaged table), and every comparison read the type's
// full width past its end.
TEST(ValueStreamForm, RefusesAPayloadItsTypeCannotHold) {
  struct Row {
    std::string bytes;
    int32_t code;
  };
  // Rows that raise 10186 are a declared size too short for the type, text with no terminator
  // inside its payload, wide text of an odd byte count, or a zero type. A type byte past the last
  // type raises 10183, even on a null record. Every refusal leaves the value null with no block.
  const Row rows[] = {
      // a 64-bit integer of 1 byte, a date of 3, an extended of 8
      {std::string("\x08\x00\x01\x00\x00\x00\x05", 7), 10186},
      {std::string("\x0F\x00\x03\x00\x00\x00\x01\x02\x03", 9), 10186},
      {std::string("\x0E\x00\x08\x00\x00\x00", 6) + std::string(8, '\x01'), 10186},
      // text without its terminator, UTF-16 text of an odd size
      {std::string("\x03\x00\x03\x00\x00\x00"
                   "abc",
                   9),
       10186},
      {std::string("\x04\x00\x03\x00\x00\x00"
                   "a\x00\x00",
                   9),
       10186},
      // no type, a type past the last one (also when null)
      {std::string("\x00\x00\x01\x00\x00\x00\x00", 7), 10186},
      {std::string("\xC8\x00\x01\x00\x00\x00\x00", 7), 10183},
      {std::string("\x1A\xFF", 2), 10183},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(test::Hex(row.bytes));
    TVEXMemoryStream stream;
    stream.Write(row.bytes.data(), static_cast<int32_t>(row.bytes.size()));
    stream.SetPosition(0);
    TVEXVariant v;
    try {
      v.LoadFromStream(stream);
      ADD_FAILURE() << "loaded";
    } catch (const EVEXException& e) {
      EXPECT_EQ(e.NativeError, row.code);
    }
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.pData(), nullptr);
  }
  // What the types hold in full still loads: a BLOB of any size, text up to
  // a terminator inside its payload.
  for (const std::string& bytes :
       {std::string("\x12\x00\x01\x00\x00\x00\x07", 7),
        std::string("\x03\x00\x03\x00\x00\x00"
                    "a\x00z",
                    9),
        std::string("\x08\x00\x08\x00\x00\x00", 6) + std::string(8, '\x00')}) {
    // These must still load: a 1-byte BLOB, text whose terminator lies inside the payload, and an
    // 8-byte int64.
    TVEXMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    TVEXVariant v;
    EXPECT_NO_THROW(v.LoadFromStream(stream)) << test::Hex(bytes);
  }
}

TEST(ValueStreamForm, ReportsAFailedWriteWithTheFieldsCode) {
  // A stream that takes the first `room` bytes and refuses the rest.
  class ShortStream : public TVEXMemoryStream {
   public:
    // FRoom counts the bytes still accepted; once it reaches 0, each Write returns 0 without
    // touching the buffer.
    explicit ShortStream(int32_t room) : FRoom(room) {}
    int32_t Write(const void* buffer, int32_t count) override {
      // A write larger than the room takes only the room, so the caller sees a short count.
      const int32_t n = std::min(count, FRoom);
      FRoom -= n;
      return n > 0 ? TVEXMemoryStream::Write(buffer, n) : 0;
    }

   private:
    int32_t FRoom;
  };
  TVEXVariant v;
  v.SetAsInteger(1);
  // An int32 record is type, flag, size and payload. Room 0 fails on the type (10179), 1 on the
  // flag (10180), 2 inside the size (10181) and 6 on the payload (10182), the same field order as
  // the read codes 10183 to 10186.
  for (auto [room, code] : {std::pair{0, 10179}, {1, 10180}, {2, 10181}, {6, 10182}}) {
    ShortStream stream(room);
    try {
      v.SaveToStream(stream);
      ADD_FAILURE() << code;
    } catch (const EVEXException& e) {
      EXPECT_EQ(e.NativeError, code);
    }
  }
}

TEST_F(ValueTest, AsVariantReadsByStorageType) {
  struct Row {
    const char* name;
    Payload payload;
    uint16_t varType;
    std::string text;  // VarToStr of the result
  };
  // Each storage type maps to one Variant type. Both 8-bit texts and BLOB map to varString, wide
  // texts to varOleStr, and each integer width to its own type. Every real and currency maps to
  // varDouble, and dates and times to varDate.
  const Row rows[] = {
      {"char", Ansi("ab", bftChar), rtl::varString, "ab"},
      {"varchar", Ansi("ab"), rtl::varString, "ab"},
      {"blob", Blob(std::string("ab\0", 3)), rtl::varString, "ab"},
      // Bytes read from a table carry no terminator: none of them is lost.
      {"stored blob", Blob("data of q"), rtl::varString, "data of q"},
      {"widechar", Wide(u"ab", bftWideChar), rtl::varOleStr, "ab"},
      {"widevarchar", Wide(u"ab"), rtl::varOleStr, "ab"},
      {"int8", I8(-1), rtl::varShortInt, "-1"},
      {"int16", I16(-2), rtl::varSmallint, "-2"},
      {"int32", I32(-3), rtl::varInteger, "-3"},
      {"int64", I64(-4), rtl::varInt64, "-4"},
      {"uint8", U8(5), rtl::varByte, "5"},
      {"uint16", U16(6), rtl::varWord, "6"},
      {"uint32", U32(4000000000u), rtl::varLongWord, "4000000000"},
      {"single", F32(0.5f), rtl::varDouble, "0,5"},
      {"double", F64(1.5), rtl::varDouble, "1,5"},
      {"extended", Ext(2.5L), rtl::varDouble, "2,5"},
      {"currency", Curr(3.5), rtl::varDouble, "3,5"},
      {"date", Date(736213), rtl::varDate, "06.09.2016"},
      {"time", Time(43200000), rtl::varDate, "30.12.1899 12:00:00"},
      {"datetime", DT(736213, 43200000), rtl::varDate, "06.09.2016 12:00:00"},
      {"logical", Logic(true), rtl::varBoolean, "True"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TVEXVariant v;
    v.SetData(row.payload.bytes.data(), row.payload.Size(), row.payload.type, true);
    const rtl::Variant var = v.AsVariant();
    EXPECT_EQ(var.VarType(), row.varType);
    // VarToStr follows the fixture's comma settings, hence "0,5"; a time alone shows day zero as
    // 30.12.1899.
    EXPECT_EQ(rtl::VarToStr(var), row.text);
  }
  // A typed null gives a null Variant rather than an exception, while a CLOB below is refused with
  // 30114.
  EXPECT_TRUE(TVEXVariant(bftSignedInt32).AsVariant().IsNull());
  TVEXVariant clob;
  clob.SetData("ab", 2, bftClob, true);
  try {
    clob.AsVariant();
    FAIL();
  } catch (const EVEXException& e) {
    EXPECT_STREQ(e.what(), "Unsupported Variant Type MEMO - Native error: 30114");
  }
}

TEST_F(ValueTest, AsVariantWritesByVariantType) {
  struct Row {
    const char* name;
    rtl::Variant var;
    Payload expected;
  };
  // The storage type follows the Variant type. A varDate becomes bftDateTime, so 42619.5 gives
  // 736213 and 43200000. A raw currency of 25000 is 2.5 because the raw value carries four decimal
  // places.
  const Row rows[] = {
      {"smallint", rtl::Variant(int16_t{-2}), I16(-2)},
      {"integer", rtl::Variant(int32_t{-3}), I32(-3)},
      {"single", rtl::Variant(0.5f), F32(0.5f)},
      {"double", rtl::Variant(1.5), F64(1.5)},
      {"currency", rtl::Variant(rtl::Currency::FromRaw(25000)), Curr(2.5)},
      {"date", rtl::Variant::FromDate(42619.5), DT(736213, 43200000)},
      {"olestr", rtl::Variant::OleStr(u"\u0105"), Wide(u"\u0105")},
      {"boolean", rtl::Variant(true), Logic(true)},
      {"shortint", rtl::Variant(int8_t{-1}), I8(-1)},
      {"byte", rtl::Variant(uint8_t{5}), U8(5)},
      {"word", rtl::Variant(uint16_t{6}), U16(6)},
      {"longword", rtl::Variant(uint32_t{4000000000u}), U32(4000000000u)},
      {"int64", rtl::Variant(int64_t{-4}), I64(-4)},
      {"string", rtl::Variant("ab"), Ansi("ab")},
      {"unicode string", rtl::Variant(std::u16string(u"\u0105")), Wide(u"\u0105")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TVEXVariant v;
    v.SetAsVariant(row.var);
    ASSERT_FALSE(v.IsNull());
    EXPECT_EQ(v.DataType(), row.expected.type);
    EXPECT_EQ(test::Hex(std::string(static_cast<const char*>(v.pData()), v.DataSize())),
              test::Hex(row.expected.bytes));
  }
  TVEXVariant v;
  v.SetAsInteger(5);
  // A null Variant nulls the value but keeps its type.
  v.SetAsVariant(rtl::Variant::Null());
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  // uint64 and array Variants are refused with 30113, and the message carries the Variant's type
  // number.
  for (const rtl::Variant& bad : {rtl::Variant(uint64_t{1}), rtl::Variant::ArrayOf({1, 2})}) {
    try {
      v.SetAsVariant(bad);
      FAIL();
    } catch (const EVEXException& e) {
      EXPECT_EQ(e.NativeError, 30113);
      EXPECT_EQ(std::string(e.what()), "Unsupported Variant Type " + std::to_string(bad.VarType()) +
                                           " - Native error: 30113");
    }
  }
}

// A write that cannot get memory raises instead of leaving the value quietly
// null.
TEST(ValueMemory, AFailedAllocationInATypedWriteRaises) {
  TVEXMemoryManager limited(2);
  TVEXMemoryManager* saved = MemoryManager;
  // The limited manager replaces the global one until it is restored below. v lives in an inner
  // scope so it is destroyed while that manager is still the global one.
  MemoryManager = &limited;
  int32_t code = 0;
  {
    TVEXVariant v;
    try {
      v.SetAsInteger(5);
    } catch (const EVEXException& e) {
      code = e.NativeError;
    }
    // The refused allocation must raise 30004 and leave v null.
    EXPECT_TRUE(v.IsNull());
  }
  MemoryManager = saved;
  EXPECT_EQ(code, 30004);
}

// Fault mended: the destructor dropped the manager's report of a damaged
// block silently; it goes to the release-fault handler as other owners do.
TEST(ValueMemory, ADamagedPayloadIsReportedWhenTheValueGoes) {
  // Static so the capture-less lambda given as the handler can reach it; cleared at the start so
  // it holds only this test's reports.
  static std::vector<std::string> reported;
  reported.clear();
  // The previous handler is kept and put back at the end so later tests see it.
  const TVEXReleaseFaultHandler previous =
      SetReleaseFaultHandler([](const std::exception& e) { reported.push_back(e.what()); });
  TVEXMemoryManager manager;
  TVEXMemoryManager* saved = MemoryManager;
  MemoryManager = &manager;
  void* payload = nullptr;
  {
    TVEXVariant v;
    v.SetAsInt64(7);
    payload = v.pData();
    static_cast<unsigned char*>(payload)[-1] ^= 0xFF;  // its front guard mark
  }
  // v's destructor reports the damaged block once, through the handler, instead of throwing.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("Native error: 30001"), std::string::npos) << reported[0];
  // The manager keeps a block it cannot trust; mended, it goes back.
  EXPECT_EQ(manager.TotalMemAllocated(), 8);
  // XOR with 0xFF again restores the original mark byte before the block is freed.
  static_cast<unsigned char*>(payload)[-1] ^= 0xFF;
  manager.FreeAndNillMem(payload);
  // Restores the global manager and handler saved at the start.
  MemoryManager = saved;
  SetReleaseFaultHandler(previous);
}

}  // namespace
}  // namespace vex
