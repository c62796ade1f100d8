// A floating value stored into a narrower integer column, through a fresh
// INSERT, a prepared INSERT's parameter and UPDATE (by a literal and by a
// parameter): in range it keeps its conversion (an INTEGER column cuts the
// fraction, SMALLINT and WORD round halves to even); outside the column's
// range, NaN and the infinities included, it is refused with the column's
// range error, never wrapped to the column's width.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "db/DBCommon.h"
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
  };
  Exec("CREATE TABLE n (id INTEGER, i INTEGER, s SMALLINT, w WORD)");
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
    insert->ParamByName("v")->SetAsFloat(c.Param);
    EXPECT_EQ(Outcome([&] { insert->ExecSQL(); }), expected) << "prepared INSERT";
    EXPECT_EQ(readBack(id), c.Stored != nullptr ? Rows{c.Stored} : Rows{}) << "prepared INSERT";

    ++id;
    Exec("INSERT INTO n (id, " + column + ") VALUES (" + std::to_string(id) + ", 7)");
    vex::TVEXQuery& update = NewQuery("UPDATE n SET " + column + " = :v WHERE id = :id");
    update.ParamByName("id")->SetAsInteger(id);
    update.ParamByName("v")->SetAsFloat(c.Param);
    EXPECT_EQ(Outcome([&] { update.ExecSQL(); }), expected) << "UPDATE by a parameter";
    EXPECT_EQ(readBack(id), c.Stored != nullptr ? Rows{c.Stored} : untouched)
        << "UPDATE by a parameter";
  }
}

}  // namespace
