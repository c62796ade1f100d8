/*
 * Implements the parameter objects of a statement (TParam) and their ordered list (TParams), and
 * rewrites named parameters in SQL text into '?' markers. A TParam keeps a variant value, a field
 * type, a bound flag and a parameter type; its setters store the value and then Bind the type.
 * Adding, deleting or renaming a parameter bumps the owning list's FGeneration counter. ParseSQL
 * walks the text, copies comments, blanks and quoted texts unchanged, and turns each ":name" or
 * quoted ":" name into '?'. With DoCreate it rebuilds the list with one input parameter per
 * distinct name, compared case-insensitively.
 */
#include "db/Params.h"

#include "db/Fields.h"
#include "rtl/CodePage.h"
#include "rtl/Format.h"

namespace db {

namespace {

// Only these four count as blanks; any other control character is taken as part of a name.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Characters that end a name token of the SQL lexer.
bool EndsName(char c) {
  // '_' and digits are not listed, so ":a_1+2" yields the name "a_1".
  switch (c) {
    case '>':
    case '<':
    case '=':
    case '(':
    case ')':
    case ',':
    case '/':
    case '*':
    case ':':
    case '?':
    case '|':
    case '.':
    case '+':
    case '-':
    case ';':
      return true;
    default:
      return IsBlank(c);
  }
}
// Where a quoted text whose opening character is at `at` ends (after its
// closing one, or at the end); its text between the delimiters, undoubled
// and unescaped, goes to `text` unless that is null.
size_t QuotedEnd(std::string_view SQL, size_t at, std::string* text) {
  const size_t n = SQL.size();
  // A '[' is closed by ']'; every other delimiter is closed by itself.
  const char close = SQL[at] == '[' ? ']' : SQL[at];
  const bool backquote = SQL[at] == '`';
  size_t j = at + 1;
  while (j < n) {
    // Only inside backquotes, a backslash takes the next character literally, so "`a\`b`" gives
    // a`b; a backslash as the last character is kept as plain text.
    if (backquote && SQL[j] == '\\' && j + 1 < n) {
      if (text) text->push_back(SQL[j + 1]);
      j += 2;
      continue;
    }
    if (SQL[j] == close) {
      // A doubled delimiter stands for one: "'it''s'" gives it's and returns the index just past
      // the last quote.
      if (j + 1 < n && SQL[j + 1] == close) {
        if (text) text->push_back(close);
        j += 2;
        continue;
      }
      return j + 1;
    }
    if (text) text->push_back(SQL[j]);
    ++j;
  }
  // Unterminated quoted text runs to the end of the SQL.
  return n;
}

// Where a comment starting at `at` ends ("--" to the end of its line, "/*" to
// "*/", or to the end of the text); `at` itself where none starts there.
size_t CommentEnd(std::string_view SQL, size_t at) {
  const size_t n = SQL.size();
  // The returned range includes the newline, so the caller copies it along with the comment.
  if (SQL[at] == '-' && at + 1 < n && SQL[at + 1] == '-') {
    const size_t j = SQL.find('\n', at);
    return j == std::string_view::npos ? n : j + 1;
  }
  if (SQL[at] == '/' && at + 1 < n && SQL[at + 1] == '*') {
    const size_t j = SQL.find("*/", at + 2);
    return j == std::string_view::npos ? n : j + 2;
  }
  // Callers detect "no comment here" by comparing the result with `at`.
  return at;
}

}  // namespace

// ========================================================================= TParam

void TParam::Set(TFieldType Type, rtl::Variant Value) {
  FData = std::move(Value);
  Bind(Type);
}

void TParam::SetName(const std::string& Value) {
  FName = Value;
  NameChanged();
}

// A parameter without an owner list skips the bump.
void TParam::NameChanged() {
  if (FOwner != nullptr) ++FOwner->FGeneration;
}

void TParam::Bind(TFieldType Type) {
  FDataType = Type;
  FBound = true;
  // An explicit parameter type is kept; only ptUnknown becomes ptInput.
  if (FParamType == ptUnknown) FParamType = ptInput;
}

void TParam::SetValue(const rtl::Variant& Value) {
  // The type is inferred only while it is ftUnknown, so a parameter typed once keeps its type for
  // later values of another kind. varCurrency maps to ftBCD, and kinds not listed, such as Null,
  // leave ftUnknown.
  if (FDataType == ftUnknown) {
    switch (Value.VarType()) {
      case rtl::varSmallint:
      case rtl::varShortInt:
      case rtl::varByte:
        FDataType = ftSmallint;
        break;
      case rtl::varWord:
        FDataType = ftWord;
        break;
      case rtl::varInteger:
        FDataType = ftInteger;
        break;
      case rtl::varLongWord:
      case rtl::varInt64:
      case rtl::varUInt64:
        FDataType = ftLargeint;
        break;
      case rtl::varCurrency:
        FDataType = ftBCD;
        break;
      case rtl::varSingle:
      case rtl::varDouble:
        FDataType = ftFloat;
        break;
      case rtl::varDate:
        FDataType = ftDateTime;
        break;
      case rtl::varBoolean:
        FDataType = ftBoolean;
        break;
      case rtl::varString:
        FDataType = ftString;
        break;
      case rtl::varOleStr:
      case rtl::varUString:
        FDataType = ftWideString;
        break;
      default:
        break;
    }
  }
  FData = Value;
  // Empty unbinds the parameter, but Null is not Empty and leaves it bound.
  FBound = !Value.IsEmpty();
  if (FParamType == ptUnknown) FParamType = ptInput;
}

void TParam::Clear() {
  // The data type and parameter type survive; only the value and the bound flag reset.
  FData = rtl::Variant::Null();
  FBound = false;
}

// A null parameter reads as empty text, 0 or False in every typed getter.
std::string TParam::AsString() const { return IsNull() ? std::string() : FData.AsString(); }
std::u16string TParam::AsWideString() const {
  return IsNull() ? std::u16string() : FData.AsWideString();
}
int32_t TParam::AsInteger() const { return IsNull() ? 0 : FData.AsInteger(); }
int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : FData.AsInt64(); }
double TParam::AsFloat() const { return IsNull() ? 0 : FData.AsDouble(); }
rtl::Currency TParam::AsCurrency() const { return IsNull() ? rtl::Currency{} : FData.AsCurrency(); }
bool TParam::AsBoolean() const { return !IsNull() && FData.AsBoolean(); }
double TParam::AsDateTime() const { return IsNull() ? 0 : FData.AsDateTime(); }

void TParam::SetAsString(const std::string& Value) {
  // Set(ftString, rtl::Variant(Value)), the text written over the one the
  // parameter holds: a prepared statement's parameter takes one text after
  // another.
  FData.AssignString(Value);
  Bind(ftString);
}
void TParam::SetAsWideString(const std::u16string& Value) {
  Set(ftWideString, rtl::Variant(Value));
}
// The numbers and dates are written over the value the parameter holds, as
// the text is (SetAsString): the value Set would store, without a temporary.
void TParam::SetAsInteger(int32_t Value) {
  FData.AssignInteger(Value);
  Bind(ftInteger);
}
void TParam::SetAsSmallInt(int32_t Value) {
  FData.AssignInteger(Value);
  Bind(ftSmallint);
}
void TParam::SetAsWord(int32_t Value) {
  FData.AssignInteger(Value);
  Bind(ftWord);
}
void TParam::SetAsLargeInt(int64_t Value) {
  FData.AssignInt64(Value);
  Bind(ftLargeint);
}
void TParam::SetAsFloat(double Value) {
  FData.AssignDouble(Value);
  Bind(ftFloat);
}
// Currency and Boolean go through Set, which builds a temporary variant.
void TParam::SetAsCurrency(rtl::Currency Value) { Set(ftCurrency, rtl::Variant(Value)); }
void TParam::SetAsBoolean(bool Value) { Set(ftBoolean, rtl::Variant(Value)); }
void TParam::SetAsDateTime(double Value) {
  FData.AssignDate(Value);
  Bind(ftDateTime);
}
void TParam::SetAsDate(double Value) {
  FData.AssignDate(Value);
  Bind(ftDate);
}
void TParam::SetAsTime(double Value) {
  FData.AssignDate(Value);
  Bind(ftTime);
}
void TParam::SetAsMemo(const std::string& Value) { Set(ftMemo, rtl::Variant(Value)); }
void TParam::SetAsBlob(const std::string& Value) {
  // As SetAsString: the bytes written over the ones the parameter holds. A
  // large BLOB set anew for each run of a prepared statement then reuses its
  // block instead of taking fresh memory of its size, which the system
  // faults in page by page (costlier than the copy).
  FData.AssignString(Value);
  Bind(ftBlob);
}

void TParam::Assign(const TParam& Source) {
  // Returns early so that self-assignment does not bump the owner's generation.
  if (&Source == this) return;
  FName = Source.FName;
  NameChanged();
  FDataType = Source.FDataType;
  FParamType = Source.FParamType;
  FBound = Source.FBound;
  FData = Source.FData;
}

void TParam::AssignField(TField* Field) {
  if (Field == nullptr) return;
  FName = Field->FieldName();
  NameChanged();
  // The field's AsVariant yields Null for a null field, and AssignFieldValue stores that.
  AssignFieldValue(Field, Field->AsVariant());
}

void TParam::AssignFieldValue(TField* Field, const rtl::Variant& Value) {
  if (Field == nullptr) return;
  // The type comes from the field even when the value is null. Null and Empty both store Null and
  // leave the parameter bound, unlike SetValue, where Empty unbinds.
  FDataType = Field->DataType();
  if (Value.IsNull() || Value.IsEmpty())
    FData = rtl::Variant::Null();
  else
    FData = Value;
  FBound = true;
  if (FParamType == ptUnknown) FParamType = ptInput;
}

// ======================================================================== TParams

TParam* TParams::AddParam() {
  // The new parameter gets this list as its owner, so its renames bump FGeneration too.
  FItems.push_back(std::make_unique<TParam>(this));
  ++FGeneration;
  return FItems.back().get();
}

TParam* TParams::CreateParam(TFieldType DataType, const std::string& Name, TParamType ParamType) {
  TParam* p = AddParam();
  p->SetName(Name);
  // SetName has already bumped the generation once more here.
  p->SetDataType(DataType);
  p->SetParamType(ParamType);
  return p;
}

void TParams::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count())
    throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
  FItems.erase(FItems.begin() + Index);
  ++FGeneration;
}

TParam* TParams::FindParam(std::string_view Name) const {
  for (const auto& p : FItems)
    if (rtl::AnsiSameText(p->Name(), Name)) return p.get();
  return nullptr;
}

TParam* TParams::ParamByName(std::string_view Name) const {
  TParam* p = FindParam(Name);
  if (p == nullptr) DatabaseError(rtl::Format(msg::ParameterNotFound, Name), FOwner);
  return p;
}

void TParams::Assign(const TParams& Source) {
  if (&Source == this) return;
  Clear();
  // Parameters are copied in Source's order into fresh objects owned by this list.
  for (const auto& p : Source.FItems) AddParam()->Assign(*p);
}

void TParams::AssignValues(const TParams& Source) {
  for (const auto& p : Source.FItems)
    if (TParam* mine = FindParam(p->Name()); mine != nullptr && mine != p.get()) mine->Assign(*p);
}

std::string TParams::ParseSQL(std::string_view SQL, bool DoCreate) {
  // Without DoCreate the list is left alone and only the text is rewritten.
  if (DoCreate) Clear();
  std::string out;
  out.reserve(SQL.size());
  const size_t n = SQL.size();
  // True right after a name character; a quote then is copied as a plain character instead of
  // opening quoted text.
  bool tokenOpen = false;
  size_t i = 0;
  auto addName = [&](const std::string& name) {
    out.push_back('?');
    // A repeated name gets a '?' at every occurrence but only one parameter.
    if (DoCreate && FindParam(name) == nullptr) {
      TParam* p = AddParam();
      p->SetName(name);
      p->SetParamType(ptInput);
    }
  };
  while (i < n) {
    char c = SQL[i];
    // Comments are copied verbatim, so a colon inside one never makes a parameter.
    if (const size_t j = CommentEnd(SQL, i); j != i) {
      out.append(SQL.substr(i, j - i));
      i = j;
      tokenOpen = false;
      continue;
    }
    if (IsBlank(c)) {
      out.push_back(c);
      ++i;
      tokenOpen = false;
      continue;
    }
    // Quoted text is copied whole, so a ':x' inside a literal stays as written.
    if (!tokenOpen && (c == '\'' || c == '"' || c == '[' || c == '`')) {
      size_t j = QuotedEnd(SQL, i, nullptr);
      out.append(SQL.substr(i, j - i));
      i = j;
      tokenOpen = false;
      continue;
    }
    if (c == ':') {
      // The name is the unquoted text, e.g. a quoted "my name" after the colon; a backquote after
      // a colon is not taken as a quoted name.
      if (i + 1 < n && (SQL[i + 1] == '"' || SQL[i + 1] == '\'' || SQL[i + 1] == '[')) {
        std::string name;
        size_t j = QuotedEnd(SQL, i + 1, &name);
        addName(name);
        i = j;
      } else {
        size_t j = i + 1;
        while (j < n && !EndsName(SQL[j])) ++j;
        // A colon followed directly by a name-ending character, such as a blank, is copied as a
        // plain ':'.
        if (j == i + 1) {
          out.push_back(c);
          ++i;
        } else {
          // Example: "WHERE id=:id+1" becomes "WHERE id=?+1", with a parameter "id", because '+'
          // ends the name.
          addName(std::string(SQL.substr(i + 1, j - i - 1)));
          i = j;
        }
      }
      tokenOpen = false;
      continue;
    }
    out.push_back(c);
    ++i;
    tokenOpen = !EndsName(c);
  }
  // Parameters created here appear in the order their names first occur.
  return out;
}

}  // namespace db
