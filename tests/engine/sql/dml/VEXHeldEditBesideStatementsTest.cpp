// Edits held open beside statements on one table. Two connections, "mine"
// and "theirs", each hold edits and appends open through datasets (a table
// component in storage order, one in the order of a secondary index with a
// range, a live query) for several steps, then post or cancel them (a
// refused post stays held now and then and is posted again later), and
// delete the row a dataset read steps before; meanwhile theirs runs UPDATE
// (plain and with a subquery), DELETE, INSERT and INSERT ... SELECT, the new
// rows taking the places the deletes freed, and both open transactions (by
// statement or by the database component) that commit or roll back. Random
// steps are judged against the history of the table:
//   - a post that succeeds was begun on the row as it is now (the version
//     its edit read is the one visible to the poster): never a silent
//     overwrite of another writer's change by a stale buffer; a delete that
//     succeeds deletes the version the dataset showed;
//   - a statement that succeeds changes exactly the rows the history says;
//     one whose new row would repeat a value of the unique column u, and a
//     held insert posted with such a value, must fail (about half the new
//     rows choose a value some row holds, perhaps a deleted row's);
//   - after every step a read of mine meets exactly the rows visible to it
//     (the committed ones and its own transaction's), never a rolled-back
//     row, and a walk through the secondary index meets the same rows in
//     its order; the file passes the checker at the end.
// Refusals (a lock held, a changed or deleted record) are allowed anywhere;
// each setting must still see posts, deletes and statements succeed.
//
// Settings: the other connection another session on the multi-user file or
// another component on the single-user file (whose transaction, while it
// holds changes, refuses the other's reads: those refusals are allowed
// there), the same connection (one database object) multi-user and single-user, and
// the memory engine with another session (no transactions there). Waits run
// on a fake clock. VEX_HELD_EDIT_SEED=<n> runs another random history.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "engine/sql/CheckedDatabaseFiles.h"
#include "rtl/Variant.h"
#include "support/FakeClock.h"
#include "support/ScratchDir.h"

namespace {

struct Setting {
  const char* Name;
  bool Memory;
  bool SameConnection;
  bool MultiUser;
};

struct Version {
  int32_t V = 0;
  int32_t Ver = 0;
  int32_t U = 0;  // unique among the rows
  bool operator==(const Version&) const = default;
};
using Table = std::map<int32_t, Version>;

std::string Show(const Table& T) {
  std::string s;
  for (const auto& [id, row] : T)
    s += std::to_string(id) + ":" + std::to_string(row.V) + "/" + std::to_string(row.Ver) + " ";
  return s;
}

// The row the dataset shows.
Version Shown(db::TDataSet& Data) {
  return {Data.FieldByName("v")->AsInteger(), Data.FieldByName("ver")->AsInteger(),
          Data.FieldByName("u")->AsInteger()};
}

// Whether a row other than Id holds U.
bool Taken(const Table& T, int32_t U, int32_t Id) {
  for (const auto& [id, row] : T)
    if (row.U == U && id != Id) return true;
  return false;
}

// The rows where Read and History differ, each as read / as the history has it.
std::string Difference(const Table& Read, const Table& History) {
  std::string s = "read / history:";
  const auto show = [](const Table& T, int32_t Id) {
    const auto at = T.find(Id);
    return at == T.end() ? std::string("none")
                         : std::to_string(at->second.V) + "/" + std::to_string(at->second.Ver) +
                               "/" + std::to_string(at->second.U);
  };
  std::map<int32_t, bool> ids;
  for (const auto& [id, row] : Read) ids[id] = true;
  for (const auto& [id, row] : History) ids[id] = true;
  for (const auto& [id, unused] : ids)
    if (show(Read, id) != show(History, id))
      s += " " + std::to_string(id) + ": " + show(Read, id) + " / " + show(History, id) + ";";
  return s;
}

// The history: what is committed, and what the open transaction of theirs
// (if any) shows to its own connection.
struct History {
  Table Committed;
  std::optional<Table> Pending;  // theirs's transaction
  std::optional<Table> Mine;     // mine's transaction
  const Table& SeenBy(bool InTheirs, bool InMine) const {
    if (InTheirs && Pending) return *Pending;
    if (InMine && Mine) return *Mine;
    return Committed;
  }
};

enum class EditorKind { StorageOrder, SecondaryIndex, LiveQuery };

class HeldEdits : public ::testing::TestWithParam<Setting> {
 public:
  void SetUp() override {
    const Setting& s = GetParam();
    if (!s.Memory) File = Files.New(Dir, "held.vex", "");
    Mine.SetSessionName("HeldMine");
    Theirs.SetSessionName("HeldTheirs");
    if (!s.Memory) {
      for (vex::TVEXSession* session : {&Mine, &Theirs}) {
        if (s.SameConnection && session == &Theirs) break;
        auto* database = new vex::TVEXDatabase(session);
        database->SetDatabaseName("Hotel");
        database->SetDatabaseFileName(File);
        database->SetMultiUser(s.MultiUser);
        database->SetSilentMode(true);
        database->Open();
      }
    }
    Exec(false,
         "CREATE TABLE h (id INTEGER NOT NULL, v INTEGER NOT NULL, ver INTEGER NOT NULL, "
         "u INTEGER NOT NULL, UNIQUE INDEX ByU (u), "
         "PRIMARY KEY (id), INDEX ByV (v))");
  }
  void TearDown() override {
    if (GetParam().Memory) {
      try {
        Exec(false, "DROP TABLE h");
      } catch (const std::exception&) {
      }
      return;
    }
    Theirs.Close();
    Mine.Close();
    if (!HasFatalFailure()) Files.ExpectSound();
  }

  // The session of the side: theirs is mine in the same-connection settings.
  std::string SessionOf(bool TheirSide) const {
    return TheirSide && !GetParam().SameConnection ? "HeldTheirs" : "HeldMine";
  }
  template <class T>
  void Bind(T& Data, bool TheirSide) const {
    Data.SetSessionName(SessionOf(TheirSide));
    if (GetParam().Memory) {
      Data.SetInMemory(true);
    } else {
      Data.SetDatabaseName("Hotel");
    }
  }
  vex::TVEXDatabase& DatabaseOf(bool TheirSide) {
    return *(TheirSide && !GetParam().SameConnection ? Theirs : Mine).FindDatabase("Hotel");
  }
  int32_t Exec(bool TheirSide, const std::string& Text) {
    vex::TVEXQuery q(nullptr);
    Bind(q, TheirSide);
    q.SQL().SetText(Text);
    q.ExecSQL();
    return q.RowsAffected();
  }
  // Every row as mine reads it through a statement, and through a walk of
  // the secondary index (whose order must hold).
  Table ReadAll(std::string* Fault) {
    Table rows;
    vex::TVEXQuery q(nullptr);
    Bind(q, false);
    q.SQL().SetText("SELECT id, v, ver, u FROM h");
    q.Open();
    for (; !q.Eof(); q.Next()) {
      const int32_t id = q.FieldByName("id")->AsInteger();
      if (rows.count(id) != 0) *Fault += "statement met " + std::to_string(id) + " twice; ";
      rows[id] = Shown(q);
    }
    q.Close();
    vex::TVEXTable walk(nullptr);
    Bind(walk, false);
    walk.SetTableName("h");
    walk.SetIndexName("ByV");
    walk.Open();
    Table walked;
    int32_t lastV = INT32_MIN;
    for (walk.First(); !walk.Eof(); walk.Next()) {
      const int32_t id = walk.FieldByName("id")->AsInteger();
      const Version row = Shown(walk);
      if (row.V < lastV) *Fault += "index walk out of order at " + std::to_string(id) + "; ";
      lastV = row.V;
      if (walked.count(id) != 0) *Fault += "index walk met " + std::to_string(id) + " twice; ";
      walked[id] = row;
    }
    walk.Close();
    if (walked != rows) *Fault += "index walk " + Show(walked) + "!= statement; ";
    return rows;
  }

  testsupport::ScratchDir Dir;
  vextest::CheckedDatabaseFiles Files;
  std::string File;
  vex::TVEXSession Mine{nullptr};
  vex::TVEXSession Theirs{nullptr};
};

// The values of u the inserts choose from: about one in two is taken.
constexpr uint32_t kUniqueValues = 100;

// One dataset that holds edits: the row it stands on and the version it
// read there.
struct Editor {
  bool TheirSide = false;
  EditorKind Kind = EditorKind::StorageOrder;
  std::unique_ptr<db::TDataSet> Data;
  int32_t Id = 0;
  Version Read;
  bool Editing() const {
    return Data && (Data->State() == db::dsEdit || Data->State() == db::dsInsert);
  }
};

// One random run: the editors, the history and what the steps met.
class HeldEditRun {
 public:
  HeldEditRun(HeldEdits& Fixture, const Setting& S) : F(Fixture), S(S) {
    const char* seed = std::getenv("VEX_HELD_EDIT_SEED");
    Random.seed(seed != nullptr ? static_cast<uint32_t>(std::atoi(seed)) : 20261215u);
    for (size_t i = 0; i < Editors.size(); ++i) {
      Editors[i].TheirSide = i % 2 == 1;
      Editors[i].Kind = static_cast<EditorKind>(i % 3);
    }
    Editors[3].Kind = EditorKind::LiveQuery;
  }
  ~HeldEditRun() {
    for (Editor& e : Editors) {
      try {
        if (e.Editing()) e.Data->Cancel();
      } catch (const std::exception&) {
      }
      e.Data.reset();
    }
  }

  void Fill(int32_t Rows) {
    for (; NextId <= Rows; ++NextId) {
      F.Exec(true, "INSERT INTO h VALUES (" + std::to_string(NextId) + ", " +
                       std::to_string(NextId * 10) + ", 0, " + std::to_string(NextId) + ")");
      H.Committed[NextId] = {NextId * 10, 0, NextId};
    }
  }

  // One random step; false when the read after it broke the history.
  bool Step(int Number) {
    const uint32_t op = Random() % 16;
    Editor& e = Editors[Random() % Editors.size()];
    Trace = "step " + std::to_string(Number) + " op " + std::to_string(op);
    if (op <= 1) {
      Position(e, true);
    } else if (op == 2) {
      Position(e, false);
    } else if (op == 3) {
      EditInPlace(e);
    } else if (op <= 5) {
      Post(e);
    } else if (op == 6) {
      Abandon(e);
    } else if (op == 7) {
      DeleteInPlace(e);
    } else if (op == 8) {
      Append(e);
    } else if (op <= 13) {
      Statement(op - 9);
    } else if (!S.Memory) {
      Transaction(op == 14 || S.SameConnection);
    }
    std::string fault;
    Table read;
    try {
      read = F.ReadAll(&fault);
    } catch (const std::exception& e) {
      // On a single-user file another component's transaction that holds
      // changes keeps this one's reads off; nothing else may.
      if (S.MultiUser || S.SameConnection || !(Theirs || Mine)) {
        ADD_FAILURE() << Trace << ": read refused: " << e.what();
        return false;
      }
      Note("read: ", e);
      return true;
    }
    const Table& expected = H.SeenBy(InTheirs(false), InMine(false));
    if (read != expected) fault += Difference(read, expected);
    for (const auto& [id, row] : read)
      if (Taken(read, row.U, id)) fault += " u " + std::to_string(row.U) + " twice;";
    if (fault.empty()) return true;
    ADD_FAILURE() << Trace << ": " << fault;
    return false;
  }

  void EndTransactions() {
    if (Theirs) F.Exec(true, "ROLLBACK");
    if (Mine) F.Exec(false, "ROLLBACK");
    Theirs = Mine = false;
  }

  std::map<std::string, int> Refusals;
  int Posts = 0;
  int Deletes = 0;
  int Statements = 0;
  std::string Faults;

 private:
  // Mostly a row that exists, sometimes one deleted or never made.
  int32_t Pick() {
    const Table& t = H.Committed;
    if (t.empty() || Random() % 8 == 0) return static_cast<int32_t>(1 + Random() % NextId);
    auto at = t.begin();
    std::advance(at, Random() % t.size());
    return at->first;
  }
  // Whether the side's connection is in theirs's (or mine's) transaction:
  // in the same-connection settings the two sides share one.
  bool InTheirs(bool TheirSide) const { return Theirs && (TheirSide || S.SameConnection); }
  bool InMine(bool TheirSide) const { return Mine && (!TheirSide || S.SameConnection); }
  bool InAny(bool TheirSide) const { return InTheirs(TheirSide) || InMine(TheirSide); }
  const Table& Seen(bool TheirSide) const {
    return H.SeenBy(InTheirs(TheirSide), InMine(TheirSide));
  }

  void Open(Editor& E) {
    if (E.Data) return;
    if (E.Kind == EditorKind::LiveQuery) {
      auto q = std::make_unique<vex::TVEXQuery>(nullptr);
      F.Bind(*q, E.TheirSide);
      q->SetRequestLive(true);
      q->SQL().SetText("SELECT * FROM h WHERE v >= 0");
      q->Open();
      E.Data = std::move(q);
      return;
    }
    auto t = std::make_unique<vex::TVEXTable>(nullptr);
    F.Bind(*t, E.TheirSide);
    t->SetTableName("h");
    if (E.Kind == EditorKind::SecondaryIndex) t->SetIndexName("ByV");
    t->Open();
    if (E.Kind == EditorKind::SecondaryIndex)
      t->SetRange({rtl::Variant(0)}, {rtl::Variant(INT32_MAX)});
    E.Data = std::move(t);
  }
  void Note(const char* What, const std::exception& E) { ++Refusals[What + std::string(E.what())]; }
  // Cancels a held edit or insert (a refused one, or by choice).
  void Abandon(Editor& E) {
    if (!E.Editing()) return;
    if (E.Data->State() == db::dsInsert) E.Id = 0;
    try {
      E.Data->Cancel();
    } catch (const std::exception& c) {
      // The cancel reads the row again: on a single-user file another
      // component's transaction that holds changes refuses that read.
      if (S.MultiUser || S.SameConnection || !(Theirs || Mine)) {
        Faults += Trace + ": cancel: " + c.what() + "; ";
      } else {
        Note(E.Editing() ? "cancel, still editing: " : "cancel, read after it: ", c);
      }
    }
  }

  // Puts the dataset on a row, and begins its edit there when Edit; the
  // row read stays in the buffer for later steps (a stale one, by then).
  void Position(Editor& E, bool Edit) {
    if (E.Editing()) return;
    const int32_t id = Pick();
    try {
      Open(E);
      E.Data->Refresh();
      E.Id = 0;
      if (!E.Data->Locate("id", rtl::Variant(id), {})) return;
      E.Id = id;
      E.Read = Shown(*E.Data);
    } catch (const std::exception& e) {
      Note("locate: ", e);
      return;
    }
    if (Edit) EditInPlace(E);
  }
  void EditInPlace(Editor& E) {
    if (E.Editing() || E.Id == 0) return;
    try {
      E.Data->Edit();
      E.Id = E.Data->FieldByName("id")->AsInteger();
      E.Read = Shown(*E.Data);
      E.Data->FieldByName("v")->SetAsInteger(E.Read.V + 1000);
      E.Data->FieldByName("ver")->SetAsInteger(E.Read.Ver + 1);
    } catch (const std::exception& e) {
      Note("edit: ", e);
      Abandon(E);
    }
  }
  void Append(Editor& E) {
    if (E.Editing()) return;
    try {
      Open(E);
      E.Data->Append();
      E.Id = NextId++;
      E.Read = {};
      E.Data->FieldByName("id")->SetAsInteger(E.Id);
      E.Read = {E.Id * 10, 0, static_cast<int32_t>(1 + Random() % kUniqueValues)};
      E.Data->FieldByName("v")->SetAsInteger(E.Read.V);
      E.Data->FieldByName("ver")->SetAsInteger(0);
      E.Data->FieldByName("u")->SetAsInteger(E.Read.U);
    } catch (const std::exception& e) {
      Note("append: ", e);
      Abandon(E);
    }
  }
  // Applies a change of the side's connection to the history: its
  // transaction's view, or what is committed (and every view).
  void Apply(bool TheirSide, const std::function<void(Table&)>& Change) {
    if (InAny(TheirSide)) {
      Change(InTheirs(TheirSide) ? *H.Pending : *H.Mine);
      return;
    }
    Change(H.Committed);
    if (H.Pending) Change(*H.Pending);
    if (H.Mine) Change(*H.Mine);
  }
  // A change outside the transactions must not meet a row one of them
  // changed: their locks keep it off.
  void ExpectUntouchedByTransactions(bool TheirSide, int32_t Id) {
    if (InAny(TheirSide)) return;
    const auto same = [&](const std::optional<Table>& T) {
      if (!T) return true;
      const auto a = T->find(Id);
      const auto b = H.Committed.find(Id);
      return (a == T->end()) == (b == H.Committed.end()) &&
             (a == T->end() || a->second == b->second);
    };
    if (!same(H.Pending) || !same(H.Mine))
      Faults += Trace + ": a change of " + std::to_string(Id) + " beside a transaction's; ";
  }

  void Post(Editor& E) {
    if (!E.Editing()) return;
    const bool inserting = E.Data->State() == db::dsInsert;
    const Table seen = Seen(E.TheirSide);
    try {
      E.Data->Post();
    } catch (const std::exception& e) {
      Note(inserting ? "post of an insert: " : "post: ", e);
      // Half the refused edits stay held, to be posted again or cancelled
      // later: a refusal must not have made the stale buffer postable.
      if (Random() % 2 == 0) Abandon(E);
      return;
    }
    ++Posts;
    const auto row = seen.find(E.Id);
    if (!inserting && (row == seen.end() || !(row->second == E.Read))) {
      Faults += Trace + ": post of " + std::to_string(E.Id) + " read at version " +
                std::to_string(E.Read.Ver) + " overwrote " +
                (row == seen.end() ? std::string("a deleted row")
                                   : "version " + std::to_string(row->second.Ver)) +
                "; ";
    }
    if (inserting && row != seen.end()) Faults += Trace + ": an insert of a key there; ";
    ExpectUntouchedByTransactions(E.TheirSide, E.Id);
    if (inserting && Taken(seen, E.Read.U, E.Id))
      Faults += Trace + ": an insert posted a second row with u " + std::to_string(E.Read.U) + "; ";
    const Version posted = inserting ? E.Read : Version{E.Read.V + 1000, E.Read.Ver + 1, E.Read.U};
    const int32_t id = E.Id;
    Apply(E.TheirSide, [&](Table& T) { T[id] = posted; });
    E.Read = posted;
  }
  // Deletes the row the dataset stands on, as it read it (perhaps steps
  // ago): only that version may go.
  void DeleteInPlace(Editor& E) {
    if (E.Editing() || E.Id == 0 || !E.Data || E.Data->Eof()) return;
    const Table seen = Seen(E.TheirSide);
    Version shown;
    try {
      shown = Shown(*E.Data);
      if (E.Data->FieldByName("id")->AsInteger() != E.Id) return;
      E.Data->Delete();
    } catch (const std::exception& e) {
      Note("delete: ", e);
      return;
    }
    ++Deletes;
    const auto row = seen.find(E.Id);
    if (row == seen.end() || !(row->second == shown))
      Faults += Trace + ": delete of " + std::to_string(E.Id) + " shown at version " +
                std::to_string(shown.Ver) + " met " +
                (row == seen.end() ? std::string("a deleted row")
                                   : "version " + std::to_string(row->second.Ver)) +
                "; ";
    ExpectUntouchedByTransactions(E.TheirSide, E.Id);
    const int32_t id = E.Id;
    Apply(E.TheirSide, [&](Table& T) { T.erase(id); });
    E.Id = 0;
  }

  // Theirs runs a statement on a row; when it succeeds it must change what
  // the history says.
  void Statement(uint32_t Kind) {
    const int32_t id = Kind == 3 ? NextId++ : Pick();
    std::string text;
    std::function<int32_t(Table&)> expect;
    switch (Kind) {
      case 0:
        text = "UPDATE h SET v = v + 1, ver = ver + 1 WHERE id = " + std::to_string(id);
        expect = [id](Table& T) {
          if (T.count(id) == 0) return 0;
          T[id] = {T[id].V + 1, T[id].Ver + 1, T[id].U};
          return 1;
        };
        break;
      case 1:
        text = "UPDATE h SET v = (SELECT MAX(v) FROM h) + 1, ver = ver + 1 WHERE id = " +
               std::to_string(id);
        expect = [id](Table& T) {
          if (T.count(id) == 0) return 0;
          int32_t top = 0;
          for (const auto& [k, row] : T) top = std::max(top, row.V);
          T[id] = {top + 1, T[id].Ver + 1, T[id].U};
          return 1;
        };
        break;
      case 2:
        text = "DELETE FROM h WHERE id = " + std::to_string(id);
        expect = [id](Table& T) { return static_cast<int32_t>(T.erase(id)); };
        break;
      case 3: {
        const auto u = static_cast<int32_t>(1 + Random() % kUniqueValues);
        text = "INSERT INTO h VALUES (" + std::to_string(id) + ", " + std::to_string(id * 10) +
               ", 0, " + std::to_string(u) + ")";
        expect = [id, u](Table& T) {
          if (Taken(T, u, id)) return -1;
          T[id] = {id * 10, 0, u};
          return 1;
        };
        break;
      }
      default: {
        // A copy of a row under a new id, its u the next value.
        const int32_t copy = NextId++;
        text = "INSERT INTO h SELECT " + std::to_string(copy) +
               ", v, ver, u + 1 FROM h WHERE id = " + std::to_string(id);
        expect = [id, copy](Table& T) {
          if (T.count(id) == 0) return 0;
          const Version row{T[id].V, T[id].Ver, T[id].U + 1};
          if (Taken(T, row.U, copy)) return -1;
          T[copy] = row;
          return 1;
        };
      }
    }
    Trace += ": " + text;
    Table after = Seen(true);
    // -1: the statement must fail, a unique key being taken.
    const int32_t expected = expect(after);
    try {
      const int32_t affected = F.Exec(true, text);
      ++Statements;
      if (expected < 0) {
        Faults += Trace + ": a second row with one u; ";
        return;
      }
      if (affected != expected)
        Faults += Trace + ": " + text + ": " + std::to_string(affected) + " rows, not " +
                  std::to_string(expected) + "; ";
    } catch (const std::exception& e) {
      Note("statement: ", e);
      return;
    }
    if (InAny(true)) {
      (InTheirs(true) ? *H.Pending : *H.Mine) = after;
      return;
    }
    Publish(after, nullptr);
  }
  // Commits After: what changed goes to every transaction's view but the
  // committing one's (a transaction reads what others committed).
  void Publish(const Table& After, const std::optional<Table>* Committing) {
    Table before = H.Committed;
    H.Committed = After;
    for (std::optional<Table>* view : {&H.Pending, &H.Mine}) {
      if (!*view || view == Committing) continue;
      for (const auto& [k, row] : After)
        if (before.count(k) == 0 || !(before[k] == row)) (**view)[k] = row;
      for (const auto& [k, row] : before)
        if (After.count(k) == 0) (*view)->erase(k);
    }
  }

  // Begins or ends a transaction of theirs (Their) or of mine, by a
  // statement or by the database component.
  void Transaction(bool Their) {
    bool& open = Their ? Theirs : Mine;
    std::optional<Table>& view = Their ? H.Pending : H.Mine;
    const bool viaStatement = Random() % 2 == 0;
    const bool commit = Random() % 2 == 0;
    Trace += std::string(Their ? " theirs " : " mine ") +
             (viaStatement ? "statement " : "component ") +
             (!open    ? "start"
              : commit ? "commit"
                       : "rollback");
    try {
      vex::TVEXDatabase& database = F.DatabaseOf(Their);
      if (!open && (!S.SameConnection || !(Theirs || Mine))) {
        viaStatement ? void(F.Exec(Their, "START TRANSACTION")) : database.StartTransaction();
        open = true;
        view = H.Committed;
      } else if (open) {
        if (commit) {
          viaStatement ? void(F.Exec(Their, "COMMIT")) : database.Commit();
          Publish(*view, &view);
        } else {
          viaStatement ? void(F.Exec(Their, "ROLLBACK")) : database.Rollback();
        }
        open = false;
        view.reset();
      }
    } catch (const std::exception& e) {
      Note("transaction: ", e);
    }
  }

  HeldEdits& F;
  const Setting& S;
  std::mt19937 Random;
  std::vector<Editor> Editors{4};
  History H;
  int32_t NextId = 1;
  bool Theirs = false;  // in a transaction
  bool Mine = false;
  std::string Trace;
};

TEST_P(HeldEdits, NoPostOverwritesAChangeItDidNotReadAndEveryReadIsOfTheHistory) {
  const Setting& setting = GetParam();
  testsupport::FakeClockScope clock;
  HeldEditRun run(*this, setting);
  run.Fill(12);
  for (int step = 0; step < 800; ++step)
    if (!run.Step(step)) break;
  run.EndTransactions();
  EXPECT_EQ(run.Faults, "");
  EXPECT_GT(run.Posts, 10);
  EXPECT_GT(run.Deletes, 0);
  EXPECT_GT(run.Statements, 50);
  std::string seen;
  for (const auto& [what, count] : run.Refusals)
    seen += std::to_string(count) + " x " + what + "\n";
  // What was refused, and how often, in the test's XML report.
  RecordProperty("refusals", seen);
}

// A held edit and another writer's statement on one row, each changing a
// BLOB or a plain column of it, the values small (kept beside the record)
// or large (pages of their own): either one of the two is refused, or the
// row ends with both changes. Never does the post put back the value the
// statement wrote, or the statement's value vanish under the post.
TEST_P(HeldEdits, AHeldEditAndAStatementOnOneRowNeverLoseTheOthersBlobOrValue) {
  testsupport::FakeClockScope clock;
  Exec(false,
       "CREATE TABLE hb (id INTEGER NOT NULL, v INTEGER NOT NULL, b BLOB, PRIMARY KEY (id))");
  const struct {
    bool EditBlob;       // else the edit changes v
    bool StatementBlob;  // else the statement changes v
  } cases[] = {{true, true}, {true, false}, {false, true}};
  int both = 0;
  for (const size_t size : {size_t{40}, size_t{9000}}) {
    for (const auto& c : cases) {
      for (const bool theirSide : {true, false}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, edit of " + (c.EditBlob ? "b" : "v") +
                     ", statement on " + (c.StatementBlob ? "b" : "v") +
                     (theirSide ? ", theirs" : ", mine"));
        const std::string old(size, 'o');
        const std::string mine(size, 'm');
        const std::string theirs(size, 't');
        Exec(true, "DELETE FROM hb");
        Exec(true, "INSERT INTO hb VALUES (1, 0, '" + old + "')");
        vex::TVEXTable editor(nullptr);
        Bind(editor, false);
        editor.SetTableName("hb");
        editor.Open();
        ASSERT_TRUE(editor.Locate("id", rtl::Variant(1), {}));
        editor.Edit();
        if (c.EditBlob) {
          editor.FieldByName("b")->SetAsString(mine);
        } else {
          editor.FieldByName("v")->SetAsInteger(5);
        }
        bool statementDone = false;
        try {
          statementDone =
              Exec(theirSide, c.StatementBlob ? "UPDATE hb SET b = '" + theirs + "' WHERE id = 1"
                                              : "UPDATE hb SET v = 7 WHERE id = 1") == 1;
        } catch (const std::exception&) {
        }
        bool posted = false;
        try {
          editor.Post();
          posted = true;
        } catch (const std::exception&) {
          editor.Cancel();
        }
        editor.Close();
        vex::TVEXQuery q(nullptr);
        Bind(q, false);
        q.SQL().SetText("SELECT v, b FROM hb");
        q.Open();
        const int32_t v = q.FieldByName("v")->AsInteger();
        const std::string b = q.FieldByName("b")->AsString();
        q.Close();
        // What each writer wrote must be there when it says it wrote it.
        const int32_t wantV = posted && !c.EditBlob ? 5 : statementDone && !c.StatementBlob ? 7 : 0;
        const std::string wantB = posted && c.EditBlob               ? mine
                                  : statementDone && c.StatementBlob ? theirs
                                                                     : old;
        EXPECT_FALSE(posted && statementDone && c.EditBlob == c.StatementBlob)
            << "both wrote the same column: one overwrote the other";
        if (posted && statementDone) ++both;
        EXPECT_EQ(v, wantV);
        EXPECT_EQ(b.substr(0, 1), wantB.substr(0, 1));
        EXPECT_EQ(b.size(), size);
      }
    }
  }
  if (GetParam().Memory) Exec(false, "DROP TABLE hb");
}

INSTANTIATE_TEST_SUITE_P(Settings, HeldEdits,
                         testing::Values(Setting{"OtherConnection", false, false, true},
                                         Setting{"OtherConnectionSingleUser", false, false, false},
                                         Setting{"SameConnectionMultiUser", false, true, true},
                                         Setting{"SameConnectionSingleUser", false, true, false},
                                         Setting{"Memory", true, false, false}),
                         [](const testing::TestParamInfo<Setting>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
