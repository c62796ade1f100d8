// A floating value stored into a narrower integer column, and a whole number
// into a SHORTINT, BYTE or CARDINAL column (each held by a wider field),
// through a fresh INSERT, a prepared INSERT's parameter and UPDATE (by a
// literal and by a parameter), and by a table component's field: in range it
// keeps its conversion (INTEGER and CARDINAL columns cut the fraction,
// SMALLINT, WORD, SHORTINT and BYTE round halves to even); outside the
// column's range, NaN and the infinities included, it is refused with the
// column's range error, never wrapped to the column's width. An explicit value
// in an AUTOINC column of a narrow type likewise.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "db/DBCommon.h"
#include "db/Fields.h"
#include "db/Params.h"
#include "engine/sql/dml/DMLFixture.h"

namespace {

using vextest::DML;
using vextest::Rows;

// What running F gives: "ok", or the message of the database error it
// raises.
template <class F>
std::string Outcome(F&& f) {
  try {
    f();
  } catch (const db::EDatabaseError& e) {
    return e.what();
  }
  return "ok";
}

std::string RangeError(const std::string& Value, const std::string& Field, const char* Range) {
  return Value + " is not a valid value for field '" + Field + "'. The allowed range is " + Range;
}

constexpr const char* kInt32 = "-2147483648 to 2147483647";

TEST_F(DML, AFloatOutsideAnIntegerColumnIsRefusedOnEveryRoadAndKeptInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* Column;
    const char* Literal;  // nullptr: no literal writes this value
    double Param;
    const char* Stored;   // the value read back; nullptr when refused
    std::string Refusal;  // the error's message when refused
    bool Whole = false;   // the parameter is a 64-bit whole number, not a float
  };
  const Case cases[] = {
      // INTEGER cuts the fraction toward zero.
      {"i", "2.7", 2.7, "2", ""},
      {"i", "-2.7", -2.7, "-2", ""},
      {"i", "2147483647.9", 2147483647.9, "2147483647", ""},
      {"i", "-2147483648.9", -2147483648.9, "-2147483648", ""},
      {"i", "2147483648.0", 2147483648.0, nullptr, RangeError("2147483648", "i", kInt32)},
      {"i", "-2147483649.0", -2147483649.0, nullptr, RangeError("-2147483649", "i", kInt32)},
      {"i", "1e12", 1e12, nullptr, RangeError("1000000000000", "i", kInt32)},
      {"i", "1e6 * 1e6", 1e12, nullptr, RangeError("1000000000000", "i", kInt32)},
      {"i", "1e30", 1e30, nullptr, RangeError("1E30", "i", kInt32)},
      {"i", nullptr, nan, nullptr, RangeError("NAN", "i", kInt32)},
      {"i", nullptr, -inf, nullptr, RangeError("-INF", "i", kInt32)},
      // SMALLINT and WORD round halves to even; their own range, then the
      // 32-bit one the field checks a wider number against first.
      {"s", "2.5", 2.5, "2", ""},
      {"s", "-2.7", -2.7, "-3", ""},
      {"s", "32767.4", 32767.4, "32767", ""},
      {"s", "32768.0", 32768.0, nullptr, RangeError("32768", "s", "-32768 to 32767")},
      {"s", "1e12", 1e12, nullptr, RangeError("1000000000000", "s", kInt32)},
      {"s", "1e30", 1e30, nullptr, RangeError("1E30", "s", kInt32)},
      {"s", nullptr, inf, nullptr, RangeError("INF", "s", kInt32)},
      {"w", "65535.2", 65535.2, "65535", ""},
      {"w", "-0.7", -0.7, nullptr, RangeError("-1", "w", "0 to 65535")},
      {"w", "65536.0", 65536.0, nullptr, RangeError("65536", "w", "0 to 65535")},
      {"w", "-1e30", -1e30, nullptr, RangeError("-1E30", "w", kInt32)},
      {"w", nullptr, nan, nullptr, RangeError("NAN", "w", kInt32)},
      // SHORTINT, BYTE and CARDINAL sit on wider fields, yet a whole number
      // or a float outside their own range is refused, not wrapped to their
      // width.
      {"h", "127", 127, "127", "", true},
      {"h", "-128", -128, "-128", "", true},
      {"h", "200", 200, nullptr, RangeError("200", "h", "-128 to 127"), true},
      {"h", "300", 300, nullptr, RangeError("300", "h", "-128 to 127"), true},
      {"h", "-129", -129, nullptr, RangeError("-129", "h", "-128 to 127"), true},
      {"h", "40000", 40000, nullptr, RangeError("40000", "h", "-128 to 127"), true},
      {"h", "-2.5", -2.5, "-2", ""},
      {"h", "127.4", 127.4, "127", ""},
      {"h", "200.0", 200.0, nullptr, RangeError("200", "h", "-128 to 127")},
      {"b", "255", 255, "255", "", true},
      {"b", "0", 0, "0", "", true},
      {"b", "300", 300, nullptr, RangeError("300", "b", "0 to 255"), true},
      {"b", "32768", 32768, nullptr, RangeError("32768", "b", "0 to 255"), true},
      {"b", "-1", -1, nullptr, RangeError("-1", "b", "0 to 255"), true},
      {"b", "254.6", 254.6, "255", ""},
      {"b", "255.7", 255.7, nullptr, RangeError("256", "b", "0 to 255")},
      {"c", "4294967295", 4294967295.0, "4294967295", "", true},
      {"c", "0", 0, "0", "", true},
      {"c", "-1", -1, nullptr, RangeError("-1", "c", "0 to 4294967295"), true},
      {"c", "4294967296", 4294967296.0, nullptr, RangeError("4294967296", "c", "0 to 4294967295"),
       true},
      {"c", "5000000000", 5000000000.0, nullptr, RangeError("5000000000", "c", "0 to 4294967295"),
       true},
      {"c", "2.7", 2.7, "2", ""},
      {"c", "4294967295.4", 4294967295.4, "4294967295", ""},
      {"c", "1e12", 1e12, nullptr, RangeError("1000000000000", "c", "0 to 4294967295")},
      {"c", "-2.0", -2.0, nullptr, RangeError("-2", "c", "0 to 4294967295")},
  };
  Exec(
      "CREATE TABLE n (id INTEGER, i INTEGER, s SMALLINT, w WORD, h SHORTINT, b BYTE, "
      "c CARDINAL)");
  const auto SetValue = [](db::TParam& Param, const Case& C) {
    if (C.Whole)
      Param.SetAsLargeInt(static_cast<int64_t>(C.Param));
    else
      Param.SetAsFloat(C.Param);
  };
  // One prepared INSERT per column, run again for each of its values.
  std::map<std::string, vex::TVEXQuery*> prepared;
  int32_t id = 0;
  for (const Case& c : cases) {
    const std::string column = c.Column;
    SCOPED_TRACE(column + " <- " + (c.Literal != nullptr ? c.Literal : std::to_string(c.Param)));
    const std::string expected = c.Stored != nullptr ? "ok" : c.Refusal;
    const auto readBack = [&](int32_t row) {
      return Select("SELECT " + column + " FROM n WHERE id = " + std::to_string(row));
    };
    // The value a refused write must leave in place.
    const Rows untouched{"7"};

    if (c.Literal != nullptr) {
      ++id;
      EXPECT_EQ(Outcome([&] {
                  Exec("INSERT INTO n (id, " + column + ") VALUES (" + std::to_string(id) + ", " +
                       c.Literal + ")");
                }),
                expected)
          << "fresh INSERT";
      EXPECT_EQ(readBack(id), c.Stored != nullptr ? Rows{c.Stored} : Rows{}) << "fresh INSERT";

      ++id;
      Exec("INSERT INTO n (id, " + column + ") VALUES (" + std::to_string(id) + ", 7)");
      EXPECT_EQ(Outcome([&] {
                  Exec("UPDATE n SET " + column + " = " + c.Literal +
                       " WHERE id = " + std::to_string(id));
                }),
                expected)
          << "UPDATE by a literal";
      EXPECT_EQ(readBack(id), c.Stored != nullptr ? Rows{c.Stored} : untouched)
          << "UPDATE by a literal";
    }

    vex::TVEXQuery*& insert = prepared[column];
    if (insert == nullptr) {
      insert = &NewQuery("INSERT INTO n (id, " + column + ") VALUES (:id, :v)");
      insert->Prepare();
    }
    ++id;
    insert->ParamByName("id")->SetAsInteger(id);
    SetValue(*insert->ParamByName("v"), c);
    EXPECT_EQ(Outcome([&] { insert->ExecSQL(); }), expected) << "prepared INSERT";
    EXPECT_EQ(readBack(id), c.Stored != nullptr ? Rows{c.Stored} : Rows{}) << "prepared INSERT";

    ++id;
    Exec("INSERT INTO n (id, " + column + ") VALUES (" + std::to_string(id) + ", 7)");
    vex::TVEXQuery& update = NewQuery("UPDATE n SET " + column + " = :v WHERE id = :id");
    update.ParamByName("id")->SetAsInteger(id);
    SetValue(*update.ParamByName("v"), c);
    EXPECT_EQ(Outcome([&] { update.ExecSQL(); }), expected) << "UPDATE by a parameter";
    EXPECT_EQ(readBack(id), c.Stored != nullptr ? Rows{c.Stored} : untouched)
        << "UPDATE by a parameter";
  }
}

// An explicit value in an AUTOINC column of a narrow type meets the range of
// that type, as in the plain column: the counter's field is 32 bits wide
// whatever the type, so without the check 200 would go into an AUTOINC
// SHORTINT as -56 and -1 into an AUTOINC CARDINAL as 4294967295.
TEST_F(DML, AnExplicitValueOutsideANarrowAutoincColumnIsRefused) {
  // A table per column: the values set one column's counter past its
  // range, and another column's row would then fail to draw its own.
  const std::map<std::string, std::string> types = {
      {"h", "SHORTINT"}, {"b", "BYTE"}, {"s", "SMALLINT"}, {"w", "WORD"}, {"c", "CARDINAL"}};
  for (const auto& [column, type] : types)
    Exec("CREATE TABLE a" + column + " (id INTEGER, " + column + " AUTOINC(" + type + "))");
  struct Case {
    const char* Column;
    int64_t Value;
    std::string Refusal;  // empty: stored as it is
  };
  const Case cases[] = {
      {"h", 127, ""},
      {"h", -128, ""},
      {"h", 200, RangeError("200", "h", "-128 to 127")},
      {"h", -129, RangeError("-129", "h", "-128 to 127")},
      {"b", 255, ""},
      {"b", 300, RangeError("300", "b", "0 to 255")},
      {"b", -1, RangeError("-1", "b", "0 to 255")},
      {"s", 32767, ""},
      {"s", -32768, ""},
      {"s", 40000, RangeError("40000", "s", "-32768 to 32767")},
      {"w", 65535, ""},
      {"w", 70000, RangeError("70000", "w", "0 to 65535")},
      {"w", -1, RangeError("-1", "w", "0 to 65535")},
      {"c", 2147483647, ""},
      {"c", -1, RangeError("-1", "c", "0 to 4294967295")},
  };
  int32_t id = 0;
  for (const Case& c : cases) {
    const std::string column = c.Column;
    const std::string value = std::to_string(c.Value);
    SCOPED_TRACE(column + " <- " + value);
    const std::string expected = c.Refusal.empty() ? "ok" : c.Refusal;
    const Rows stored = c.Refusal.empty() ? Rows{value} : Rows{};
    const auto readBack = [&](int32_t row) {
      return Select("SELECT " + column + " FROM a" + column + " WHERE id = " + std::to_string(row));
    };

    ++id;
    EXPECT_EQ(Outcome([&] {
                Exec("INSERT INTO a" + column + " (id, " + column + ") VALUES (" +
                     std::to_string(id) + ", " + value + ")");
              }),
              expected)
        << "fresh INSERT";
    EXPECT_EQ(readBack(id), stored) << "fresh INSERT";

    ++id;
    vex::TVEXQuery& insert =
        NewQuery("INSERT INTO a" + column + " (id, " + column + ") VALUES (:id, :v)");
    insert.ParamByName("id")->SetAsInteger(id);
    insert.ParamByName("v")->SetAsLargeInt(c.Value);
    EXPECT_EQ(Outcome([&] { insert.ExecSQL(); }), expected) << "INSERT by a parameter";
    EXPECT_EQ(readBack(id), stored) << "INSERT by a parameter";

    ++id;
    Exec("INSERT INTO a" + column + " (id, " + column + ") VALUES (" + std::to_string(id) + ", 7)");
    EXPECT_EQ(Outcome([&] {
                Exec("UPDATE a" + column + " SET " + column + " = " + value +
                     " WHERE id = " + std::to_string(id));
              }),
              expected)
        << "UPDATE";
    EXPECT_EQ(readBack(id), c.Refusal.empty() ? stored : Rows{"7"}) << "UPDATE";
  }
}

// A table component's field takes the same values as SQL does: a value
// outside the column's own range is refused when it is set, by every setter,
// and the record posts with the values that fit.
TEST_F(DML, ATableComponentRefusesAValueOutsideANarrowColumn) {
  Exec("CREATE TABLE t (id INTEGER, h SHORTINT, b BYTE, c CARDINAL)");
  vex::TVEXTable table(nullptr);
  table.SetDatabaseName("Hotel");
  table.SetTableName("t");
  table.Open();
  table.Append();
  table.FieldByName("id")->SetAsInteger(1);
  struct Case {
    const char* Column;
    int64_t Value;
    std::string Refusal;
  };
  const Case cases[] = {
      {"h", 200, RangeError("200", "h", "-128 to 127")},
      {"h", -129, RangeError("-129", "h", "-128 to 127")},
      {"b", 300, RangeError("300", "b", "0 to 255")},
      {"b", 32768, RangeError("32768", "b", "0 to 255")},
      {"c", -1, RangeError("-1", "c", "0 to 4294967295")},
      {"c", 5000000000, RangeError("5000000000", "c", "0 to 4294967295")},
  };
  for (const Case& c : cases) {
    db::TField* field = table.FieldByName(c.Column);
    SCOPED_TRACE(std::string(c.Column) + " <- " + std::to_string(c.Value));
    EXPECT_EQ(Outcome([&] { field->SetAsLargeInt(c.Value); }), c.Refusal) << "as a whole number";
    EXPECT_EQ(Outcome([&] { field->SetAsString(std::to_string(c.Value)); }), c.Refusal)
        << "as text";
  }
  table.FieldByName("h")->SetAsInteger(-128);
  table.FieldByName("b")->SetAsInteger(255);
  table.FieldByName("c")->SetAsLargeInt(4294967295);
  table.Post();
  EXPECT_EQ(Select("SELECT h, b, c FROM t"), (Rows{"-128|255|4294967295"}));
}

}  // namespace
