/*
 * Checks the variant kinds and the conversions between them, one test for each area. The areas are
 * type codes and their names, conversions with their rounding and errors, arrays with bounds and
 * typed elements, moving one value over another, writing text in place, and comparison. Each test
 * builds its own variants, so no state is shared between them. The conversion test fixes the
 * format settings for its own scope, because its date and number texts depend on them.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rtl/FormatSettings.h"
#include "rtl/Variant.h"

namespace {

// Byte is 17 (0x11) and an array of bytes is 0x2011, so the array code is the element code with an
// array bit added.
TEST(RtlVariant, TypeCodesOfEachKind) {
  struct Case {
    rtl::Variant value;
    uint16_t code;
    const char* name;
  } cases[] = {
      {rtl::Variant(), 0, "Empty"},
      {rtl::Variant::Null(), 1, "Null"},
      {rtl::Variant(int16_t{1}), 2, "Smallint"},
      {rtl::Variant(1), 3, "Integer"},
      {rtl::Variant(1.5f), 4, "Single"},
      {rtl::Variant(1.5), 5, "Double"},
      {rtl::Variant(rtl::Currency::FromRaw(1)), 6, "Currency"},
      {rtl::Variant::FromDate(1), 7, "Date"},
      {rtl::Variant::OleStr(u"x"), 8, "OleStr"},
      {rtl::Variant(true), 11, "Boolean"},
      {rtl::Variant(int8_t{1}), 16, "ShortInt"},
      {rtl::Variant(uint8_t{1}), 17, "Byte"},
      {rtl::Variant(uint16_t{1}), 18, "Word"},
      {rtl::Variant(1u), 19, "LongWord"},
      {rtl::Variant(int64_t{1}), 20, "Int64"},
      {rtl::Variant("x"), 256, "String"},
      {rtl::Variant(u"x"), 258, "UnicodeString"},
      {rtl::Variant::Array(0, 1, rtl::varByte), 0x2011, "Array Byte"},
  };
  for (const auto& c : cases) {
    // The kind name is streamed on failure, so a wrong row can be found in the table.
    EXPECT_EQ(c.value.VarType(), c.code) << c.name;
    EXPECT_EQ(rtl::VarTypeAsText(c.value.VarType()), c.name);
  }
}

TEST(RtlVariant, ConversionsTheEngineReliesOn) {
  // The invariant settings hold until the test ends. This keeps the decimal point and the
  // month/day/year form that the expected texts use fixed, whatever the machine's locale.
  rtl::ScopedFormatSettings dot(rtl::TFormatSettings::Invariant());
  // Text converts through its number and then rounds: "12.7" becomes 13.
  EXPECT_EQ(rtl::Variant("12.7").AsInteger(), 13);
  // Halves round to even: 2.5 gives 2 and 3.5 gives 4.
  EXPECT_EQ(rtl::Variant(2.5).AsInteger(), 2);  // halves to even
  EXPECT_EQ(rtl::Variant(3.5).AsInt64(), 4);
  // True reads as -1 as a number, not as 1.
  EXPECT_EQ(rtl::Variant(true).AsInteger(), -1);
  EXPECT_EQ(rtl::Variant(true).AsString(), "True");
  EXPECT_TRUE(rtl::Variant("TRUE").AsBoolean());
  EXPECT_FALSE(rtl::Variant("0").AsBoolean());
  EXPECT_EQ(rtl::Variant(u"caf\u00e9").AsString(), "caf\xE9");
  EXPECT_EQ(rtl::Variant("caf\xE9").AsWideString(), u"caf\u00e9");
  EXPECT_EQ(rtl::Variant(rtl::Currency::FromRaw(125000)).AsString(), "12.5");
  EXPECT_EQ(rtl::Variant(rtl::Currency::FromRaw(125000)).AsDouble(), 12.5);
  EXPECT_EQ(rtl::Variant(12.345678).AsCurrency().Raw, 123457);
  // The fraction of a day is the time of day: +0.5 is noon.
  EXPECT_EQ(rtl::Variant::FromDate(rtl::EncodeDate(2016, 9, 6) + 0.5).AsString(),
            "9/6/2016 12:00:00 PM");
  EXPECT_EQ(rtl::Variant("9/6/2016").AsDateTime(), rtl::EncodeDate(2016, 9, 6));
  EXPECT_EQ(rtl::Variant().AsInteger(), 0);
  EXPECT_EQ(rtl::Variant().AsString(), "");
  // The largest 64-bit unsigned value keeps all its digits and is not read as signed.
  EXPECT_EQ(rtl::Variant(uint64_t{18446744073709551615u}).AsString(), "18446744073709551615");
  EXPECT_EQ(rtl::Variant(300).ChangeType(rtl::varSmallint).VarType(), rtl::varSmallint);
  EXPECT_EQ(rtl::VarToStr(rtl::Variant::Null()), "");

  // Null is not converted like Empty: it raises, while Empty gives 0 or "".
  EXPECT_THROW(rtl::Variant::Null().AsInteger(), rtl::EVariantTypeCastError);
  EXPECT_THROW(rtl::Variant::Null().AsString(), rtl::EVariantTypeCastError);
  EXPECT_THROW(rtl::Variant("abc").AsDouble(), rtl::EVariantTypeCastError);
  EXPECT_THROW(rtl::Variant("").AsInteger(), rtl::EVariantTypeCastError);
  EXPECT_THROW(rtl::Variant(int64_t{1} << 40).AsInteger(), rtl::EVariantOverflowError);
  EXPECT_THROW(rtl::Variant(300).ChangeType(rtl::varByte), rtl::EVariantOverflowError);
  EXPECT_THROW(rtl::Variant(-1).ChangeType(rtl::varUInt64), rtl::EVariantOverflowError);
  try {
    rtl::Variant::Null().AsInteger();
  } catch (const rtl::EVariantTypeCastError& e) {
    // The message names both kinds in brackets, in the names VarTypeAsText gives.
    EXPECT_EQ(e.Message(), "Could not convert variant of type (Null) into type (Integer)");
  }
  try {
    rtl::Variant(300).ChangeType(rtl::varByte);
  } catch (const rtl::EVariantOverflowError& e) {
    EXPECT_EQ(e.Message(), "Overflow while converting variant of type (Integer) into type (Byte)");
  }
}

TEST(RtlVariant, ArraysHaveBoundsAndTypedElements) {
  rtl::Variant bytes = rtl::Variant::Array(1, 3, rtl::varByte);
  EXPECT_EQ(bytes.ArrayLowBound(), 1);
  EXPECT_EQ(bytes.ArrayHighBound(), 3);
  // Each element already has the array's element kind before anything is stored in it.
  EXPECT_EQ(bytes.Element(2).VarType(), rtl::varByte);
  // The integer stored is converted to the element kind; 256 does not fit a byte and overflows.
  bytes.SetElement(2, 200);
  EXPECT_EQ(bytes.Element(2).VarType(), rtl::varByte);
  EXPECT_EQ(bytes.Element(2).AsInteger(), 200);
  EXPECT_THROW(bytes.SetElement(3, 256), rtl::EVariantOverflowError);
  // An index below the low bound of 1 raises.
  EXPECT_THROW(bytes.Element(0), rtl::EVariantError);
  EXPECT_THROW(rtl::Variant(1).ArrayLowBound(), rtl::EVariantError);
  EXPECT_THROW(bytes.AsInteger(), rtl::EVariantTypeCastError);
  // ArrayOf counts from 0, so three items give a high bound of 2.
  rtl::Variant keys = rtl::Variant::ArrayOf({"Smith", 42, rtl::Variant::Null()});
  EXPECT_EQ(keys.ArrayHighBound(), 2);
  EXPECT_TRUE(keys.Element(2).IsNull());
}

// A value moved over another, of any kind over any kind, is the value moved.
TEST(RtlVariant, AValueMovedOverAnyOtherIsTheValueMoved) {
  // Each call builds a new vector, so the values before and after do not share their storage. The
  // list has long and short texts, a wide text and arrays with different bounds.
  const auto kinds = [] {
    return std::vector<rtl::Variant>{rtl::Variant(),
                                     rtl::Variant::Null(),
                                     rtl::Variant(-7),
                                     rtl::Variant(2.5),
                                     rtl::Variant::FromDate(46000.5),
                                     rtl::Variant(true),
                                     rtl::Variant(std::string(40, 'g')),
                                     rtl::Variant("ab"),
                                     rtl::Variant(u"wide text, longer than a short one"),
                                     rtl::Variant::ArrayOf({"Smith", 42}),
                                     rtl::Variant::Array(2, 4, rtl::varByte)};
  };
  // The kind, the bounds and every element of an array, the text of any
  // other value.
  const auto show = [](const rtl::Variant& v) {
    // The kind code comes first. An array is shown as its bounds and then each element;
    // ArrayOf({"Smith", 42}) ends in ":0..1,Smith,42".
    std::string text = std::to_string(v.VarType()) + ":";
    if (v.IsArray()) {
      text += std::to_string(v.ArrayLowBound()) + ".." + std::to_string(v.ArrayHighBound());
      for (int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
        text += "," + rtl::VarToStr(v.Element(i));
    } else {
      text += rtl::VarToStr(v);
    }
    return text;
  };
  const std::vector<rtl::Variant> befores = kinds();
  const std::vector<rtl::Variant> afters = kinds();
  for (const rtl::Variant& before : befores) {
    for (const rtl::Variant& after : afters) {
      SCOPED_TRACE(show(before) + " <- " + show(after));
      // Both sides are copies, so the vectors stay whole for the later pairs.
      rtl::Variant value = before;
      rtl::Variant moved = after;
      value = std::move(moved);
      EXPECT_EQ(show(value), show(after));
      // A value moved onto itself through a reference must still hold what it held.
      rtl::Variant& self = value;
      value = std::move(self);
      EXPECT_EQ(show(value), show(after));
    }
  }
}

// A text written over a value in place is the value a new text variant
// would be, whatever the value held before; only a text is read in place.
TEST(RtlVariant, ATextWrittenInPlaceIsANewTextVariant) {
  const std::string longText(40, 'g');
  struct Case {
    const char* Name;
    rtl::Variant Before;
  } cases[] = {
      {"empty", rtl::Variant()},
      {"null", rtl::Variant::Null()},
      {"integer", rtl::Variant(-7)},
      {"date", rtl::Variant::FromDate(46000)},
      {"longer text", rtl::Variant(std::string(100, 'x'))},
      {"shorter text", rtl::Variant("ab")},
      {"wide text", rtl::Variant(u"wide")},
      {"array", rtl::Variant::ArrayOf({"Smith", 42})},
  };
  for (Case& c : cases) {
    // Each text is tried over each earlier kind: a long text, an empty one and a short one.
    for (const std::string& text : {longText, std::string(), std::string("short")}) {
      SCOPED_TRACE(std::string(c.Name) + " <- '" + text + "'");
      rtl::Variant value = c.Before;
      value.AssignString(text);
      EXPECT_EQ(value.VarType(), rtl::varString);
      EXPECT_FALSE(value.IsArray());
      EXPECT_EQ(value.AsString(), text);
      EXPECT_EQ(value.StringView(), text);
      // The value must compare equal to a variant newly built from the same text.
      EXPECT_EQ(rtl::VarCompareValue(value, rtl::Variant(text)), rtl::vrEqual);
    }
  }
  EXPECT_THROW(rtl::Variant(5).StringView(), rtl::EVariantTypeCastError);
  EXPECT_THROW(rtl::Variant(u"wide").StringView(), rtl::EVariantTypeCastError);
  EXPECT_THROW(rtl::Variant::Null().StringView(), rtl::EVariantTypeCastError);
}

TEST(RtlVariant, Comparison) {
  using rtl::Variant;
  struct Case {
    Variant a, b;
    rtl::TVariantRelationship expected;
  } cases[] = {
      {Variant(5), Variant(5.0), rtl::vrEqual},
      {Variant(int64_t{INT64_MAX}), Variant(uint64_t{UINT64_MAX}), rtl::vrLessThan},
      {Variant("5"), Variant(5), rtl::vrEqual},  // text against a number: the text converts
      {Variant("abc"), Variant(u"abd"), rtl::vrLessThan},
      {Variant("abc"), Variant("ABC"), rtl::vrGreaterThan},  // case counts
      {Variant(rtl::Currency::FromRaw(15000)), Variant(1.5), rtl::vrEqual},
      {Variant::Null(), Variant::Null(), rtl::vrEqual},
      {Variant::Null(), Variant(0), rtl::vrNotEqual},
      {Variant(), Variant(""), rtl::vrEqual},
      {Variant(true), Variant(-1), rtl::vrEqual},
      {Variant::ArrayOf({1, "a"}), Variant::ArrayOf({1, "a"}), rtl::vrEqual},
      {Variant::ArrayOf({1, "a"}), Variant::ArrayOf({1, "b"}), rtl::vrNotEqual},
  };
  // The row number is streamed on failure, so the failing case can be found.
  int row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::VarCompareValue(c.a, c.b), c.expected) << "row " << row;
    ++row;
  }
  // Text against a number converts the text, so text that is not a number raises.
  EXPECT_THROW(rtl::VarCompareValue(Variant("x"), Variant(1)), rtl::EVariantTypeCastError);
}

}  // namespace
