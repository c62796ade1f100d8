/*
 * Pins down how TVEXLexer turns SQL text into commands of tokens and how callers read them back.
 * Each test scans a text in the lexer's constructor. It then compares a rendering of every token's
 * type, text, reserved-word id, line and column with an expected list, or it compares the code and
 * message of the exception the scan raises. Parameters are checked against a small list whose
 * values are bound to tokens during the scan and again through Rescan, which must match a fresh
 * scan or decline. The last test walks the reading cursor over commands and tokens, including past
 * their ends.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/VEXExcept.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "sql/VEXLexer.h"

namespace vex {
namespace {

// Expected and actual strings are compared as UTF-8, so a mismatch prints readably in the gtest
// output.
std::string U8(std::u16string_view s) { return rtl::Utf16ToUtf8(s); }

// An expected token: type, text, word id (rwNone for none), line, column.
struct Tok {
  TTokenType type;
  std::u16string text;
  int word;
  int line;
  int column;
};

// Renders one line per token. The word id is appended as "#n" only when it is not rwNone, so a
// tktReservedWord with no id, such as a backquoted keyword, shows no number. For example, SELECT
// with rwSELECT at 1:1 renders as its type's name followed by "\"SELECT\" #179 1:1".
std::string Show(TTokenType type, std::u16string_view text, int word, int line, int column) {
  std::string s = U8(TokenTypeName(type)) + " \"" + U8(text) + "\"";
  if (word != rwNone) s += " #" + std::to_string(word);
  return s + " " + std::to_string(line) + ":" + std::to_string(column) + "\n";
}

// Every token of every command, one per line, commands separated by "--".
std::string Show(const TVEXLexer& lex) {
  std::string s;
  // Commands are counted as int32_t but indexed as size_t, hence the cast.
  for (int32_t c = 0; c < lex.NumCommands(); ++c) {
    if (c > 0) s += "--\n";
    for (const TToken& t : lex.Commands[static_cast<size_t>(c)].Tokens)
      s += Show(t.TokenType, t.Text, t.ReservedWord, t.LineNum, t.ColumnNum);
  }
  return s;
}

// Expected tokens go through the same formatter, so a failing case shows a whole line-by-line diff
// instead of one mismatched field.
std::string Show(const std::vector<Tok>& tokens) {
  std::string s;
  for (const Tok& t : tokens) s += Show(t.type, t.text, t.word, t.line, t.column);
  return s;
}

// The full message of what constructing a lexer over Sql raises, or "no error".
std::string ErrorOf(std::u16string_view sql, const TVEXSQLParams* params = nullptr,
                    bool noParams = false) {
  // The lexer scans in its constructor, so building one is the whole test. EVEXException carries a
  // native code, printed before its message. A positional parameter past the list's end surfaces
  // as rtl::EListError, as GetValue raises for an out-of-range index.
  try {
    TVEXLexer lex(sql, params, noParams);
  } catch (const EVEXException& e) {
    return std::to_string(e.NativeError) + ": " + e.Message();
  } catch (const rtl::EListError& e) {
    return "list: " + e.Message();
  }
  return "no error";
}

// Alias so the expected tables read as "no word".
constexpr int kNoWord = rwNone;

struct TokenCase {
  std::u16string sql;
  std::vector<Tok> tokens;
};

TEST(VEXLexerTest, ScansTokensWithTypeTextWordAndPosition) {
  const std::vector<TokenCase> cases = {
      // Quotes with doubled closers, brackets, backquotes with escapes.
      {u"'It''s' \"a\"\"b\" [a]]b] `a\\`b` `a``b` `\\n`",
       {{tktQuotedString, u"It's", kNoWord, 1, 1},
        {tktQuotedString, u"a\"b", kNoWord, 1, 9},
        {tktBracketedString, u"a]b", kNoWord, 1, 16},
        {tktString, u"a`b", kNoWord, 1, 23},
        {tktString, u"a`b", kNoWord, 1, 30},
        {tktString, u"n", kNoWord, 1, 37}}},
      // A quote opens a text only where a token starts.
      {u"abc'x' t[1]",
       {{tktString, u"abc'x'", kNoWord, 1, 1}, {tktString, u"t[1]", kNoWord, 1, 8}}},
      // Numbers.
      {u".5 1. 1e+5 2.5E-3 42 x.5 1.2.3",
       {{tktFloat, u".5", kNoWord, 1, 1},
        {tktFloat, u"1.", kNoWord, 1, 4},
        {tktFloat, u"1e+5", kNoWord, 1, 7},
        {tktFloat, u"2.5E-3", kNoWord, 1, 12},
        {tktInt, u"42", kNoWord, 1, 19},
        {tktString, u"x", kNoWord, 1, 22},
        {tktFloat, u".5", kNoWord, 1, 23},
        {tktFloat, u"1.2.3", kNoWord, 1, 26}}},
      // Dots, parentheses, commas and the operators.
      {u"t.col t. col f(a,b)",
       {{tktString, u"t", kNoWord, 1, 1},
        {tktDot, u".", kNoWord, 1, 2},
        {tktString, u"col", kNoWord, 1, 3},
        {tktString, u"t", kNoWord, 1, 7},
        {tktDot, u".", kNoWord, 1, 8},
        {tktString, u"col", kNoWord, 1, 10},
        {tktString, u"f", kNoWord, 1, 14},
        {tktLeftParenthesis, u"(", kNoWord, 1, 15},
        {tktString, u"a", kNoWord, 1, 16},
        {tktComma, u",", kNoWord, 1, 17},
        {tktString, u"b", kNoWord, 1, 18},
        {tktRightParenthesis, u")", kNoWord, 1, 19}}},
      {u"a<>b<=c>=d||e a!=b 1+2-3*4/5=6 x<y>z|w",
       {{tktString, u"a", kNoWord, 1, 1},  {tktString, u"<>", kNoWord, 1, 2},
        {tktString, u"b", kNoWord, 1, 4},  {tktString, u"<=", kNoWord, 1, 5},
        {tktString, u"c", kNoWord, 1, 7},  {tktString, u">=", kNoWord, 1, 8},
        {tktString, u"d", kNoWord, 1, 10}, {tktString, u"||", kNoWord, 1, 11},
        {tktString, u"e", kNoWord, 1, 13}, {tktString, u"a!", kNoWord, 1, 15},
        {tktString, u"=", kNoWord, 1, 17}, {tktString, u"b", kNoWord, 1, 18},
        {tktInt, u"1", kNoWord, 1, 20},    {tktString, u"+", kNoWord, 1, 21},
        {tktInt, u"2", kNoWord, 1, 22},    {tktString, u"-", kNoWord, 1, 23},
        {tktInt, u"3", kNoWord, 1, 24},    {tktString, u"*", kNoWord, 1, 25},
        {tktInt, u"4", kNoWord, 1, 26},    {tktString, u"/", kNoWord, 1, 27},
        {tktInt, u"5", kNoWord, 1, 28},    {tktString, u"=", kNoWord, 1, 29},
        {tktInt, u"6", kNoWord, 1, 30},    {tktString, u"x", kNoWord, 1, 32},
        {tktString, u"<", kNoWord, 1, 33}, {tktString, u"y", kNoWord, 1, 34},
        {tktString, u">", kNoWord, 1, 35}, {tktString, u"z", kNoWord, 1, 36},
        {tktString, u"|", kNoWord, 1, 37}, {tktString, u"w", kNoWord, 1, 38}}},
      // White space after a lone dot only ends it.
      {u"t.\r\ncol t.\tc",
       {{tktString, u"t", kNoWord, 1, 1},
        {tktDot, u".", kNoWord, 1, 2},
        {tktString, u"col", kNoWord, 2, 1},
        {tktString, u"t", kNoWord, 2, 5},
        {tktDot, u".", kNoWord, 2, 6},
        {tktString, u"c", kNoWord, 2, 8}}},
      // Positions across CR LF and across a quoted text that spans lines.
      {u"SELECT\r\n  a, 'x\r\ny' ,b\r\nFROM t",
       {{tktReservedWord, u"SELECT", rwSELECT, 1, 1},
        {tktString, u"a", kNoWord, 2, 3},
        {tktComma, u",", kNoWord, 2, 4},
        {tktQuotedString, u"x\r\ny", kNoWord, 2, 6},
        {tktComma, u",", kNoWord, 3, 4},
        {tktString, u"b", kNoWord, 3, 5},
        {tktReservedWord, u"FROM", rwFROM, 4, 1},
        {tktString, u"t", kNoWord, 4, 6}}},
      // Only a plain word is a keyword; "END-EXEC" never forms one token.
      {u"'SELECT' [SELECT] `SELECT` select absolute END-EXEC",
       {{tktQuotedString, u"SELECT", kNoWord, 1, 1},
        {tktBracketedString, u"SELECT", kNoWord, 1, 10},
        {tktReservedWord, u"SELECT", kNoWord, 1, 19},
        {tktReservedWord, u"select", rwSELECT, 1, 28},
        {tktReservedWord, u"absolute", rwABSOLUTE, 1, 35},
        {tktReservedWord, u"END", rwEND, 1, 44},
        {tktString, u"-", kNoWord, 1, 47},
        {tktReservedWord, u"EXEC", rwEXEC, 1, 48}}},
      // Tab is white space; form feed and non-breaking space are not.
      {u"a\tb\fc\u00a0d",
       {{tktString, u"a", kNoWord, 1, 1}, {tktString, u"b\fc\u00a0d", kNoWord, 1, 3}}},
  };
  // Each case gets a lexer with no parameter list and parameters not disabled, so a ':' or '?'
  // would raise; none of these texts contains one.
  for (const TokenCase& c : cases) {
    TVEXLexer lex(c.sql, nullptr, false);
    EXPECT_EQ(Show(lex), Show(c.tokens)) << U8(c.sql);
  }
}

TEST(VEXLexerTest, CommentsEndTheTokenBeforeThem) {
  const std::vector<TokenCase> cases = {
      {u"a--note\nFROM",
       {{tktString, u"a", kNoWord, 1, 1}, {tktReservedWord, u"FROM", rwFROM, 2, 1}}},
      {u"a/*x*/b", {{tktString, u"a", kNoWord, 1, 1}, {tktString, u"b", kNoWord, 1, 7}}},
      {u"1/*x\ny*/ .5", {{tktInt, u"1", kNoWord, 1, 1}, {tktFloat, u".5", kNoWord, 2, 5}}},
      // A comment inside a quoted text is text.
      {u"'a--b' [/*c*/]",
       {{tktQuotedString, u"a--b", kNoWord, 1, 1}, {tktBracketedString, u"/*c*/", kNoWord, 1, 8}}},
      // An unterminated block comment runs to the end without error.
      {u"a /* b", {{tktString, u"a", kNoWord, 1, 1}}},
  };
  for (const TokenCase& c : cases) {
    TVEXLexer lex(c.sql, nullptr, false);
    EXPECT_EQ(Show(lex), Show(c.tokens)) << U8(c.sql);
  }
}

TEST(VEXLexerTest, SplitsCommandsOnlyAtSemicolonsAndNeverMakesAnEmptyOne) {
  // Stray semicolons, comments and empty text make no command. A semicolon inside quotes is text,
  // and GO is an ordinary word, not a separator.
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"SELECT a FROM t; SELECT b FROM u;", "SELECT,a,FROM,t|SELECT,b,FROM,u"},
      {u"", ""},
      {u";", ""},
      {u" ; ;", ""},
      {u"-- note", ""},
      {u"/* a; b */", ""},
      {u"a;;b", "a|b"},
      {u"'a;b' ; c", "a;b|c"},
      {u"a\nGO\nb", "a,GO,b"},
  };
  for (const auto& [sql, expected] : cases) {
    TVEXLexer lex(sql, nullptr, false);
    std::string got;
    for (int32_t c = 0; c < lex.NumCommands(); ++c) {
      if (c > 0) got += "|";
      const TSQLCommand& cmd = lex.Commands[static_cast<size_t>(c)];
      // NumTokens is kept beside the vector and must agree with its size.
      EXPECT_EQ(cmd.NumTokens, static_cast<int32_t>(cmd.Tokens.size()));
      for (size_t i = 0; i < cmd.Tokens.size(); ++i) got += (i ? "," : "") + U8(cmd.Tokens[i].Text);
    }
    EXPECT_EQ(got, expected) << U8(sql);
    // After construction no command is current, so reading starts with GetNextCommand.
    EXPECT_EQ(lex.CurrentCommandNo, -1);
  }
}

TEST(VEXLexerTest, ScanErrorsNameTheirPlace) {
  TVEXSQLParams params;
  // Each error names the place at fault. In the first case it is the '(' at column 8, and for 'abc
  // it is the opening quote at 8. In 12abc the 1 is at 8 and the 2 at 9, so the bad 'a' is at
  // column 10. A missing ')' is reported before an unterminated text in the same command.
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"SELECT (a FROM t", "30059: Missing symbol ')' at line 1, column 8 - Native error: 30059"},
      {u"SELECT a; (b (c) ; d",
       "30059: Missing symbol ')' at line 1, column 14 - Native error: 30059"},
      {u"SELECT a) FROM t",
       "30060: Unexpected symbol ')' found at line 1, column 9 - Native error: 30060"},
      {u"SELECT 'abc", "30061: Unterminated string at line 1, column 8 - Native error: 30061"},
      {u"\r\n  [abc\n", "30061: Unterminated string at line 2, column 3 - Native error: 30061"},
      {u"`a\\", "30061: Unterminated string at line 1, column 1 - Native error: 30061"},
      // An unterminated text is no parameter name to look up.
      {u"SELECT :'abc", "30061: Unterminated string at line 1, column 8 - Native error: 30061"},
      // The parenthesis checks of a command come first.
      {u"SELECT ('abc", "30059: Missing symbol ')' at line 1, column 8 - Native error: 30059"},
      {u"SELECT 12abc",
       "30062: Invalid numeric symbol 'a' at line 1, column 10 - Native error: 30062"},
      {u"\n 1e5x", "30062: Invalid numeric symbol 'x' at line 2, column 5 - Native error: 30062"},
      {u"SELECT :x", "30358: Value for parameter 'x' not found - Native error: 30358"},
      {u"SELECT ?", "30358: Value for parameter '' not found - Native error: 30358"},
  };
  // With no list, each named or positional parameter fails with 30358, and '?' reports an empty
  // name.
  for (const auto& [sql, expected] : cases) EXPECT_EQ(ErrorOf(sql), expected) << U8(sql);
  // The same with an empty list: named ones are missing, "?" is past its end.
  EXPECT_EQ(ErrorOf(u"SELECT :x", &params),
            "30358: Value for parameter 'x' not found - Native error: 30358");
  // With an empty list, '?' asks for index 0, and the list's own range check raises EListError
  // before any 30358 can.
  EXPECT_EQ(ErrorOf(u"SELECT ?", &params), "list: List index out of bounds (0)");
}

TEST(VEXLexerTest, ReservedWordsMapBothWaysForAllIds) {
  // Ids run from 0 to ReservedWordCount - 1 and index ReservedWordNames. FindReservedWord must
  // return each id for its name both as stored and lowered.
  ASSERT_EQ(ReservedWordNames.size(), 292u);
  for (int32_t id = 0; id < ReservedWordCount; ++id) {
    const std::u16string word(ReservedWordNames[static_cast<size_t>(id)]);
    EXPECT_EQ(FindReservedWord(word), id) << U8(word);
    std::u16string lower = word;
    for (char16_t& ch : lower)
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch + 32);
    EXPECT_EQ(FindReservedWord(lower), id) << U8(lower);
  }
  // Ids the parsers test by number, and the two words spelt unlike their ids.
  const std::vector<std::pair<TReservedWord, std::u16string>> pinned = {
      {rwABSOLUTE, u"ABSOLUTE"},
      {rwALTER, u"ALTER"},
      {rwEND_EXEC, u"END-EXEC"},
      {rwSELECT, u"SELECT"},
      {rwZONE, u"ZONE"},
      {rwPASSWORD, u"PASSWORD"},
      {rwLAST_AUTOINC, u"LASTAUTOINC"},
      {rwINDEX, u"INDEX"},
      {rwRENAME, u"RENAME"},
      {rwTRUNCATE, u"TRUNCATE"},
      {rwHALFEVEN, u"HALFEVEN"},
      {rwRNDUP, u"RNDUP"}};
  // The ids are listed in the same order as the pairs above; END_EXEC and LAST_AUTOINC are the two
  // spelt unlike their names.
  const std::vector<int> ids = {0, 5, 74, 179, 229, 230, 234, 237, 259, 266, 283, 291};
  for (size_t i = 0; i < pinned.size(); ++i) {
    EXPECT_EQ(static_cast<int>(pinned[i].first), ids[i]);
    EXPECT_EQ(ReservedWordNames[pinned[i].first], pinned[i].second);
  }
  // rwNone is one past the last id.
  EXPECT_EQ(static_cast<int>(rwNone), 292);
  // Only a to z fold; no locale folding.
  EXPECT_EQ(FindReservedWord(u"sElEcT"), rwSELECT);
  // -1 means no match, and only a whole word matches.
  EXPECT_EQ(FindReservedWord(u"SELECTS"), -1);
  // U+0131 is not folded to 'i'.
  EXPECT_EQ(FindReservedWord(u"\u0131ndex"), -1);  // dotless i
  // An empty name matches no word.
  EXPECT_EQ(FindReservedWord(u""), -1);

  TVEXLexer lex(u"`SELECT` SELECT x", nullptr, false);
  const auto& t = lex.Commands[0].Tokens;
  // IsReservedWordToken checks both type and id. A backquoted keyword is a tktReservedWord with no
  // id, so it matches only rwNone. A plain name is a tktString and matches nothing, not even
  // rwNone.
  EXPECT_FALSE(IsReservedWordToken(t[0], rwSELECT));
  EXPECT_TRUE(IsReservedWordToken(t[0], rwNone));
  EXPECT_TRUE(IsReservedWordToken(t[1], rwSELECT));
  EXPECT_FALSE(IsReservedWordToken(t[1], rwFROM));
  EXPECT_FALSE(IsReservedWordToken(t[2], rwNone));
}

// A list with: "Id" = 7, "my param" = 'x', "\u00c9t\u00e9" = 1, "id" = 99.
struct Params {
  // Insertion order sets the indexes 0 to 3 that positional '?' tokens use. "Id" and "id" both
  // exist, so a case-insensitive lookup of ID must settle on the earlier one, index 0. The
  // accented name checks that only a to z fold.
  Params() {
    TVEXSQLParam& id = list.AddCreated();
    id.Name = u"Id";
    id.SetAsInteger(7);
    TVEXSQLParam& spaced = list.AddCreated();
    spaced.Name = u"my param";
    spaced.SetAsAnsiString("x");
    TVEXSQLParam& accented = list.AddCreated();
    accented.Name = u"\u00c9t\u00e9";
    accented.SetAsInteger(1);
    TVEXSQLParam& second = list.AddCreated();
    second.Name = u"id";
    second.SetAsInteger(99);
  }
  TVEXSQLParams list;
};

// Renders each token's type, text and bound value ("-" when none) across all commands.
std::string ShowParameters(const TVEXLexer& lex) {
  std::string s;
  for (const TSQLCommand& c : lex.Commands)
    for (const TToken& t : c.Tokens) {
      s += U8(TokenTypeName(t.TokenType)) + " " + U8(t.Text) + "=";
      s += t.ParamValue ? t.ParamValue->AsAnsiString() : "-";
      s += ";";
    }
  return s;
}

TEST(VEXLexerTest, NamedParametersMatchAnyAToZCaseAndQuotedForms) {
  Params p;
  // A named parameter's text drops the colon and any quotes or brackets. Its column is the
  // colon's: ":ID :iD " fills columns 1 to 8, so the quoted one starts at 9.
  TVEXLexer lex(u":ID :iD :\"my param\" :[my param] :'my param' :\u00c9t\u00e9", &p.list, false);
  EXPECT_EQ(ShowParameters(lex),
            "tktParameter ID=7;tktParameter iD=7;tktParameter my param=x;"
            "tktParameter my param=x;tktParameter my param=x;tktParameter \u00c9t\u00e9=1;");
  EXPECT_EQ(lex.Commands[0].Tokens[2].ColumnNum, 9);  // the colon's column

  // A letter outside a to z matches only in its own case.
  EXPECT_EQ(ErrorOf(u":\u00e9t\u00e9", &p.list),
            "30358: Value for parameter '\xe9t\xe9' not found - Native error: 30358");
  // É and é are distinct letters to the lookup, since only a to z fold.
  EXPECT_EQ(p.list.GetParamByName(u"\u00e9T\u00c9"), nullptr);
  // Of "Id" and "id", the lookup returns the one at index 0.
  EXPECT_EQ(p.list.GetParamByName(u"ID"), &p.list.GetValue(0));

  // Without parameters they stay names (no lookup, no error).
  TVEXLexer plain(u":ID ? :\"x\"", nullptr, true);
  EXPECT_EQ(ShowParameters(plain), "tktString :ID=-;tktString ?=-;tktString :x=-;");
}

TEST(VEXLexerTest, PositionalParametersCountOverTheWholeText) {
  Params p;
  // Positional markers become ParamN, with N counted from 1 across all commands of the text, and
  // they bind list index N-1. Param1 gets "Id"=7, Param2 "my param"='x' and Param3 "Été"=1. "?a"
  // forms one parameter token.
  TVEXLexer lex(u"? , ?; ?a", &p.list, false);
  EXPECT_EQ(ShowParameters(lex),
            "tktParameter Param1=7;tktComma ,=-;tktParameter Param2=x;tktParameter Param3=1;");
  // The fifth '?' asks for index 4 of a four-entry list.
  EXPECT_EQ(ErrorOf(u"?,?,?,?,?", &p.list), "list: List index out of bounds (4)");
  EXPECT_THROW(p.list.GetValue(-1), rtl::EListError);
  EXPECT_THROW(p.list.GetValue(4), rtl::EListError);
}

TEST(VEXLexerTest, TokenValuesSurviveAClearOfTheList) {
  // The tokens' values must outlive both a Clear of the list and the list's destruction, so each
  // token holds a value of its own rather than a pointer into the list.
  auto p = std::make_unique<Params>();
  TVEXLexer withValues(u"SELECT :\"my param\", ?", &p->list, false);
  p->list.Clear();
  EXPECT_EQ(p->list.Count(), 0);
  p.reset();
  const auto& t = withValues.Commands[0].Tokens;
  ASSERT_NE(t[1].ParamValue, nullptr);
  EXPECT_EQ(t[1].ParamValue->AsAnsiString(), "x");
  EXPECT_EQ(t[3].ParamValue->AsInteger(), 7);
}

TEST(VEXLexerTest, RescanTakesTheNewValuesAsANewScanWould) {
  Params p;
  // The tokens bind list indexes 0 (:id, Param1, :iD) and 1 (Param2, :"my param"), so after the
  // changes they read 8 and y. Index 2 is never referenced, so clearing it does not stop the
  // rescan.
  const std::u16string text = u"SELECT :id, ?; SELECT ?, :\"my param\" FROM t WHERE x = :iD";
  TVEXLexer lex(text, &p.list, false);
  TToken tok;
  // The cursor is moved into the second command first, so the test can see that Rescan resets it.
  ASSERT_TRUE(lex.GetNextCommand());
  ASSERT_TRUE(lex.GetNextCommand());
  ASSERT_TRUE(lex.GetNextToken(tok));
  const TVEXVariant* old = lex.Commands[0].Tokens[1].ParamValue;
  p.list.GetValue(0).SetAsInteger(8);
  p.list.GetValue(1).SetAsAnsiString("y");
  p.list.GetValue(2).Clear(bftUnknown);

  ASSERT_TRUE(lex.Rescan());
  const TVEXLexer fresh(text, &p.list, false);
  EXPECT_EQ(ShowParameters(lex), ShowParameters(fresh));
  EXPECT_EQ(ShowParameters(lex),
            "tktReservedWord SELECT=-;tktParameter id=8;tktComma ,=-;tktParameter Param1=8;"
            "tktReservedWord SELECT=-;tktParameter Param2=y;tktComma ,=-;tktParameter my "
            "param=y;tktReservedWord FROM=-;tktString t=-;tktReservedWord WHERE=-;tktString "
            "x=-;tktString ==-;tktParameter iD=8;");
  EXPECT_EQ(Show(lex), Show(fresh));
  // The rescanned token gets a freshly made value, not the old object updated in place.
  EXPECT_NE(lex.Commands[0].Tokens[1].ParamValue, old) << "a value of its own, as a scan's";
  // Read again from the start.
  EXPECT_FALSE(lex.GetCurrentToken(tok));
  ASSERT_TRUE(lex.GetNextCommand());
  ASSERT_TRUE(lex.GetCurrentToken(tok));
  EXPECT_EQ(tok.Text, u"SELECT");
}

// Where a new scan would not make the same tokens or would raise, Rescan
// declines (and a new scan then raises what it raises).
TEST(VEXLexerTest, RescanDeclinesWhereANewScanWouldDiffer) {
  const std::u16string text = u"SELECT :id, ?, ? FROM t";
  // Each change breaks one thing Rescan relies on: a name that resolves, a position within the
  // list, the token layout, a token's value, or the command count.
  const std::function<void(TVEXLexer&, Params&)> changes[] = {
      // A name no longer in the list.
      [](TVEXLexer&, Params& P) {
        P.list.Clear();
        P.list.AddCreated().Name = u"other";
      },
      // A position past the list's end.
      [](TVEXLexer&, Params& P) {
        P.list.Clear();
        P.list.AddCreated().Name = u"id";
      },
      // A token inserted into the command (as DELETE does).
      [](TVEXLexer& L, Params&) {
        // NumTokens is raised with the vector, so only the inserted token differs.
        L.Commands[0].Tokens.insert(L.Commands[0].Tokens.begin() + 1, TToken{});
        L.Commands[0].NumTokens += 1;
      },
      // A value given away with its token (as UPDATE does).
      [](TVEXLexer& L, Params&) {
        TVEXLexer other(u"", nullptr, false);
        other.AddCommand();
        // Moves token 1 of command 0, the :id parameter, into another lexer.
        other.MoveTokenFrom(L, 0, 1);
      },
      // A command added.
      [](TVEXLexer& L, Params&) { L.AddCommand(); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    Params p;
    TVEXLexer lex(text, &p.list, false);
    changes[i](lex, p);
    EXPECT_FALSE(lex.Rescan());
  }
  // A lexer built with noParams has no list to rescan against.
  TVEXLexer unbound(text, nullptr, true);
  EXPECT_FALSE(unbound.Rescan());
}

TEST(VEXLexerTest, ReadingPastTheEndKeepsThePositionOfTheLastToken) {
  TVEXLexer lex(u"a b;\n  c", nullptr, false);
  TToken tok;
  EXPECT_FALSE(lex.GetCurrentToken(tok));  // no command yet
  ASSERT_TRUE(lex.GetNextCommand());
  EXPECT_TRUE(lex.GetCurrentToken(tok));
  EXPECT_EQ(tok.Text, u"a");
  EXPECT_TRUE(lex.GetNextToken(tok));
  EXPECT_EQ(tok.Text, u"b");
  // Reading past the end gives tktNone with empty text at the last token's place; b is at column
  // 3.
  EXPECT_FALSE(lex.GetNextToken(tok));
  EXPECT_EQ(tok.TokenType, tktNone);
  EXPECT_EQ(tok.Text, u"");
  EXPECT_EQ(tok.ColumnNum, 3);
  tok.Text = u"b";
  // Past the end, GetCurrentToken sets only the token's type.
  EXPECT_FALSE(lex.GetCurrentToken(tok));
  EXPECT_EQ(tok.Text, u"b");  // only the type changes
  EXPECT_FALSE(lex.GetNextToken(tok));
  // The two failed GetNextToken calls from index 1 leave the index at 3.
  EXPECT_EQ(lex.GetCurrentTokenNo(), 3);  // the position keeps moving
  EXPECT_TRUE(lex.SetCurrentTokenNo(0, tok));
  EXPECT_EQ(tok.Text, u"a");
  // Index 2 is past the end of a two-token command.
  EXPECT_FALSE(lex.SetCurrentTokenNo(2));

  ASSERT_TRUE(lex.GetNextCommand());
  lex.SetCurrentTokenNo(-1);
  EXPECT_TRUE(lex.GetNextSpecifiedToken(tok, {tktString}));
  EXPECT_EQ(tok.LineNum, 2);
  EXPECT_FALSE(lex.GetNextSpecifiedToken(tok, {tktString}));
  // There is no third command, and further calls keep failing.
  EXPECT_FALSE(lex.GetNextCommand());
  EXPECT_FALSE(lex.GetNextCommand());
}

}  // namespace
}  // namespace vex
