/*
 * Evaluates the string and date function nodes of expressions, and the node whose function-table
 * row computes its value. Each GetDataValue switches on Operator, writes the node's own Value and
 * returns it by reference, so the result holds only until the same node is evaluated again. Types
 * and sizes come from the row FunctionRowOf finds for the operator, with the base node's rules as
 * the fallback. For concatenation, GetDataSize also rewrites the children, wrapping them in casts
 * to the common type, so later evaluations see values of one type.
 */
#include "sql/nodes/VEXExprFunctionNodes.h"

#include <cmath>

#include "foundation/VEXExcept.h"
#include "foundation/value/VEXConverts.h"
#include "foundation/value/VEXWideText.h"
#include "rtl/CodePage.h"
#include "rtl/DateTime.h"
#include "sql/nodes/VEXExprCastCase.h"
#include "sql/nodes/VEXExprLeafNodes.h"

namespace vex {

namespace {

// Blanks and control characters, which the TRIM functions remove.
template <class Ch>
bool IsTrimmed(Ch c) {
  // The cast to the unsigned type keeps bytes from 0x80 up out of the set. As a signed char, 0xE9
  // would read as -23 and count as a blank.
  return static_cast<std::make_unsigned_t<Ch>>(c) <= 0x20;
}

template <class S>
S Trim(const S& s, bool leading, bool trailing) {
  // b and e bound the part that is kept. An all-blank text ends with b == e and gives the empty
  // text.
  size_t b = 0, e = s.size();
  if (leading)
    while (b < e && IsTrimmed(s[b])) ++b;
  // The trailing scan stops at b, so it never passes what the leading scan left. For example, '
  // ab ' with both flags gives 'ab'.
  if (trailing)
    while (e > b && IsTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A copy of Source, cast to bftVarchar when it is not text.
void CopyAsText(TVEXVariant& Dest, const TVEXVariant& Source) {
  Dest.Assign(Source, true);
  if (!Dest.IsStringDataType()) Dest.Cast(bftVarchar);
}

}  // namespace

void TVEXExprNodeStringFunction::Prepare() { CopyAsText(Value, ChildValue(0)); }

TVEXVariant& TVEXExprNodeStringFunction::GetDataValue() {
  switch (Operator) {
    case doCONCAT:
      Prepare();
      // Operands after the first are added as they come. Casting them to the common type is done
      // by GetDataSize, not here.
      for (size_t i = 1; i < Children.size(); ++i) Value.Add(ChildValue(i));
      break;
    case doUPPER:
    case doLOWER:
      Prepare();
      // A null operand stays null and is not cased.
      if (Value.IsNull()) break;
      if (Value.IsWideStringDataType()) {
        const std::u16string s = Value.AsWideString();
        // Wide texts are cased as UTF-16. Narrow ones go through AnsiTextUpperCase or
        // AnsiTextLowerCase, which convert by way of Windows-1252.
        Value.SetAsWideString(Operator == doUPPER ? UpperCaseWideText(s) : LowerCaseWideText(s));
      } else {
        const std::string s = Value.AsAnsiString();
        Value.SetAsAnsiString(Operator == doUPPER ? AnsiTextUpperCase(s) : AnsiTextLowerCase(s));
      }
      break;
    case doTRIM:
    case doLTRIM:
    case doRTRIM: {
      Prepare();
      if (Value.IsNull()) break;
      // TRIM cuts both ends, LTRIM only the leading blanks and RTRIM only the trailing ones.
      const bool leading = Operator != doRTRIM, trailing = Operator != doLTRIM;
      if (Value.IsWideStringDataType())
        Value.SetAsWideString(Trim(Value.AsWideString(), leading, trailing));
      else
        Value.SetAsAnsiString(Trim(Value.AsAnsiString(), leading, trailing));
      break;
    }
    case doLENGTH: {
      // Set before the child is read, so a null text gives 0 rather than null.
      Value.SetAsInteger(0);
      TVEXVariant text;
      CopyAsText(text, ChildValue(0));
      // A value that is not text is counted in the characters of its varchar form.
      if (!text.IsNull()) Value.SetAsInteger(text.StrLen());
      break;
    }
    case doPOS: {
      TVEXVariant sub, text;
      CopyAsText(sub, ChildValue(0));
      CopyAsText(text, ChildValue(1));
      size_t at;
      // If either side is wide, both are compared as UTF-16, so a narrow text can be found in a
      // wide one.
      if (sub.IsWideStringDataType() || text.IsWideStringDataType())
        at = text.AsWideString().find(sub.AsWideString());
      else
        at = text.AsAnsiString().find(sub.AsAnsiString());
      // A null reads as the empty text, which is not looked for.
      const bool found = !sub.IsNull() && !text.IsNull() && at != std::string::npos;
      // The result is 1-based: 'lo' in 'hello' is found at index 3 and gives 4, and a miss gives
      // 0. A non-null empty sub is found at index 0 and gives 1.
      Value.SetAsInteger(found ? static_cast<int32_t>(at) + 1 : 0);
      break;
    }
    case doSUBSTRING: {
      const int32_t start = ChildValue(1).AsInteger();
      int32_t length;
      if (Children.size() > 2) {
        length = ChildValue(2).AsInteger();
      } else {
        TVEXVariant text;
        CopyAsText(text, ChildValue(0));
        // Without a length, the whole text's length is asked for, and substr clamps it to what is
        // left after the start.
        length = text.IsNull() ? 0 : text.StrLen();
      }
      Value.Assign(ChildValue(0), true);
      if (Value.IsNull()) break;
      if (!Value.IsStringDataType()) Value.Cast(bftVarchar);
      // Start is 1-based and anything below 1 reads as 1. With 'abcdef', FROM 0 FOR 3 gives from 0
      // and 'abc'; FROM 3 FOR 2 gives from 2 and 'cd'.
      const int64_t from = std::max<int64_t>(start, 1) - 1;
      auto cut = [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // A start past the end, or a length of 0 or less, gives the empty text, so substr is never
        // called with a position beyond the size.
        if (from >= static_cast<int64_t>(s.size()) || length <= 0) return S();
        return s.substr(static_cast<size_t>(from), static_cast<size_t>(length));
      };
      if (Value.IsWideStringDataType()) {
        Value.SetAsWideString(cut(Value.AsWideString()));
      } else {
        Value.SetAsAnsiString(cut(Value.AsAnsiString()));
      }
      break;
    }
    default:
      throw EVEXException(30131, "Unknown operator: '%s'", GetOperatorName(Operator));
  }
  return Value;
}

TVEXAdvancedFieldType TVEXExprNodeStringFunction::GetDataType() {
  const TVEXFunctionRow* row = FunctionRowOf(Operator);
  // Concatenation has no row in the table, so it falls through to the base node's type.
  if (row != nullptr && row->ResultType != nullptr) return row->ResultType(*this);
  return TVEXExprNode::GetDataType();
}

int32_t TVEXExprNodeStringFunction::GetDataSize() {
  if (Operator == doCONCAT) {
    const TVEXAdvancedFieldType type = GetDataType();
    // The dynamic_cast check keeps a repeated call from wrapping an operand that is already a
    // cast. Replacing the unique_ptr in place rewrites the tree for good.
    for (auto& c : Children)
      if (c->GetDataType() != type && dynamic_cast<TVEXExprNodeCast*>(c.get()) == nullptr)
        c = std::make_unique<TVEXExprNodeCast>(std::move(c), type, nullptr);
    return TVEXExprNode::GetDataSize();
  }
  const TVEXFunctionRow* row = FunctionRowOf(Operator);
  return row != nullptr && row->ResultSize != nullptr ? row->ResultSize(*this) : 0;
}

TVEXExprNodeDateFunction::TVEXExprNodeDateFunction(TVEXDataOperator Op)
    : TVEXExprNode(Op, false, false) {}

// Only this constructor creates DateFormater. TODATE and TOSTRING must therefore be built with it,
// since their evaluation and their row's rules dereference the formatter.
TVEXExprNodeDateFunction::TVEXExprNodeDateFunction(TVEXDataOperator Op, TVEXExprNodePtr Node,
                                                   const std::string& FormatStr)
    : TVEXExprNode(Op, std::move(Node), false, false),
      DateFormater(std::make_unique<TDateFormater>(FormatStr)) {}

TVEXExprNodeDateFunction::TVEXExprNodeDateFunction(TVEXDataOperator Op,
                                                   TVEXDateTimeExtractField ExtractField,
                                                   TVEXExprNodePtr ExtractSource)
    : TVEXExprNode(Op, std::move(ExtractSource), false, false),
      ExtractDateTimeField(ExtractField) {}

TVEXVariant& TVEXExprNodeDateFunction::GetDataValue() {
  switch (Operator) {
    case doSYSDATE:
      // SYSDATE, NOW and CURRENT_TIMESTAMP all arrive here under doSYSDATE.
      Value.SetAsTDateTime(rtl::Now());
      break;
    case doCURRENT_DATE:
      Value.SetAsTDate(rtl::DateOf(rtl::Now()));
      break;
    case doCURRENT_TIME:
      Value.SetAsTTime(rtl::TimeOf(rtl::Now()));
      break;
    case doTODATE: {
      // Each row starts again from a date-time, so the type follows the text.
      Value.Clear(bftDateTime);
      const TVEXVariant& text = ChildValue(0);
      if (text.IsNull()) break;
      const rtl::TDateTime dt = DateFormater->ToDate(text.AsAnsiString());
      Value.SetAsTDateTime(dt);
      double whole;
      // The whole part carries the date and the fraction the time. A parse giving whole 0 becomes
      // a time, and one giving fraction 0 becomes a date; 45000.5 has both parts and stays a
      // date-time.
      const double fraction = std::modf(dt, &whole);
      if (whole == 0) Value.Cast(bftTime);
      if (fraction == 0) Value.Cast(bftDate);
      break;
    }
    case doTOSTRING: {
      const TVEXVariant& date = ChildValue(0);
      Value.SetNull();
      if (date.IsNull()) break;
      // The source is read as a date-time whatever its own type, then formatted.
      Value.SetAsAnsiString(DateFormater->ToString(date.AsTDateTime()));
      break;
    }
    case doEXTRACT: {
      const TVEXVariant& source = ChildValue(0);
      Value.SetNull();
      if (source.IsNull()) break;
      int part[4];
      // Fields from dtefHour on are time parts, and the earlier ones are date parts. The time
      // decoder fills four slots, the date decoder three.
      if (ExtractDateTimeField >= dtefHour)
        rtl::DecodeTime(source.AsTTime(), part[0], part[1], part[2], part[3]);
      else
        rtl::DecodeDate(source.AsTDate(), part[0], part[1], part[2]);
      // A time field indexes by its offset from dtefHour, and a date field by its own value. The
      // date fields must therefore take the values 0 to 2 in the decoder's order.
      const int index =
          ExtractDateTimeField >= dtefHour ? ExtractDateTimeField - dtefHour : ExtractDateTimeField;
      // A word matches the row's aftWord result type.
      Value.SetAsWord(static_cast<uint16_t>(part[index]));
      break;
    }
    default:
      throw EVEXException(30130, "Unknown operator: '%s'", GetOperatorName(Operator));
  }
  return Value;
}

TVEXAdvancedFieldType TVEXExprNodeDateFunction::GetDataType() {
  const TVEXFunctionRow* row = FunctionRowOf(Operator);
  // Unlike the string node, there is no fallback: every date operator needs a row with a type
  // rule.
  if (row == nullptr || row->ResultType == nullptr)
    throw EVEXException(30287, "Unknown operator: '%s'", GetOperatorName(Operator));
  return row->ResultType(*this);
}

int32_t TVEXExprNodeDateFunction::GetDataSize() {
  const TVEXFunctionRow* row = FunctionRowOf(Operator);
  return row != nullptr && row->ResultSize != nullptr ? row->ResultSize(*this) : 0;
}

TVEXExprNodeFunction::TVEXExprNodeFunction(const TVEXFunctionRow& Row,
                                           TVEXFunctionArguments Arguments)
    : TVEXExprNode(Row.Operator, true, false), Row(Row) {
  // Row is held by reference. The rows live in the static array of FunctionRows, so it outlives
  // the node. The operator taken from the row is doUNDEFINED for an evaluated function, which
  // FunctionRowOf never matches, so the node keeps the row itself.
  for (TVEXExprNodePtr& a : Arguments) Children.push_back(std::move(a));
}

TVEXVariant& TVEXExprNodeFunction::GetDataValue() {
  // The evaluator writes Node.Value, which is returned here.
  Row.Evaluate(*this);
  return Value;
}

TVEXAdvancedFieldType TVEXExprNodeFunction::GetDataType() {
  return Row.ResultType != nullptr ? Row.ResultType(*this) : TVEXExprNode::GetDataType();
}

int32_t TVEXExprNodeFunction::GetDataSize() {
  // A row without a size rule reports 0.
  return Row.ResultSize != nullptr ? Row.ResultSize(*this) : 0;
}

}  // namespace vex
