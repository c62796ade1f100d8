// One process of the dataset counter test: adds 1 to the counter N of the
// record with ID 1 in the table Counter, Count times, through a dataset on a
// multi-user database component, retrying each edit while another process
// holds the record or has changed it since it was read, and each read that
// met another process's commit holding the file header ("Database is
// locked": a record read asks for the header lock once).
//
//   dataset_worker <database file> <count>
//
// Or runs each statement given, in turn, through a query component on such a
// database component:
//
//   dataset_worker <database file> sql <statement> [<statement> ...]
//
// Or commits generations of the table's rows until a stop file exists: in
// generation g every row's NAME is the stamp "g<g>", and 5 moves from the N
// of one row to the N of the next (Generation below), all in one
// transaction; the N of the rows always sums the same:
//
//   dataset_worker <database file> generations <rows> <stop file>
//
// Exit code 0 when every edit was stored, 1 on any other failure, 2 for bad
// arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "components/VEXEngineError.h"
#include "components/VEXEngineState.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "engine/components/DataSetFixture.h"
#include "engine/components/multiprocess/worker/Generations.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXStartup.h"
#include "sql/expression/VEXExpression.h"

namespace {

// Edits that failed for a lock or a change this many times in a row mean the
// others never let go: a fault, not a wait.
constexpr int kMaxRetries = 10000;
constexpr int32_t kDatabaseLocked = 20236;
// A bound on the generations of one run, should the stop file never come.
constexpr int kMaxGenerations = 1000000;

int Run(const std::string& Path, int Count) {
  vex::TVEXSession& session = vex::GetDefaultSession();
  vextest::AddHotel(session, Path);
  vextest::TableDataSet counter;
  counter.SetDatabaseName("Hotel");
  counter.TableName = "Counter";
  counter.Open();
  for (int done = 0; done < Count; ++done) {
    for (int attempt = 0;; ++attempt) {
      bool posting = false;
      try {
        counter.Refresh();
        counter.First();
        counter.Edit();
        counter.FieldByName("N")->SetAsInteger(counter.FieldByName("N")->AsInteger() + 1);
        posting = true;
        counter.Post();
        break;
      } catch (const std::exception& e) {
        const auto* engine = dynamic_cast<const vex::EVEXException*>(&e);
        const bool retry = dynamic_cast<const vex::EVEXEngineError*>(&e) != nullptr ||
                           (engine != nullptr && engine->NativeError == kDatabaseLocked);
        if (!retry || attempt >= kMaxRetries) {
          std::fprintf(stderr, "edit %d gave up: %s\n", done, e.what());
          return 1;
        }
        // A post that left the edit state stored the record; only reading the
        // ring again afterwards failed.
        if (posting && counter.State() == db::dsBrowse) break;
        try {
          if (counter.State() == db::dsEdit) counter.Cancel();
        } catch (const vex::EVEXException& cancel) {
          if (cancel.NativeError != kDatabaseLocked) throw;
        }
      }
    }
  }
  counter.Close();
  return 0;
}

int RunStatements(const std::string& Path, char** Texts, int Count) {
  vex::TVEXSession& session = vex::GetDefaultSession();
  vextest::AddHotel(session, Path);
  for (int i = 0; i < Count; ++i) {
    vex::TVEXQuery query(nullptr);
    query.SetDatabaseName("Hotel");
    query.SQL().Add(Texts[i]);
    query.ExecSQL();
  }
  return 0;
}

// Commits generation after generation of the Rows rows until StopFile
// exists, retrying one that met a lock of the reader or failed its commit.
int RunGenerations(const std::string& Path, int Rows, const std::string& StopFile) {
  vex::TVEXSession& session = vex::GetDefaultSession();
  vextest::AddHotel(session, Path);
  vex::TVEXDatabase& database = *session.FindDatabase("Hotel");
  database.Open();
  vex::TVEXQuery query(nullptr);
  query.SetDatabaseName("Hotel");
  for (int g = 1; g <= kMaxGenerations && ::access(StopFile.c_str(), F_OK) != 0; ++g) {
    for (int attempt = 0;; ++attempt) {
      try {
        database.StartTransaction();
        query.SQL().Clear();
        query.SQL().Add(vextest::GenerationUpdate(g, Rows));
        query.ExecSQL();
        database.Commit();
        break;
      } catch (const std::exception& e) {
        if (database.InTransaction()) database.Rollback();
        if (attempt >= kMaxRetries) {
          std::fprintf(stderr, "generation %d gave up: %s\n", g, e.what());
          return 1;
        }
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool statements = argc >= 4 && std::string(argv[2]) == "sql";
  const bool generations = argc == 5 && std::string(argv[2]) == "generations";
  if (argc != 3 && !statements && !generations) return 2;
  const int count = statements ? argc - 3 : std::atoi(generations ? argv[3] : argv[2]);
  if (count <= 0) return 2;
  vex::AddComponentsStartupSteps();
  vex::AddSqlStartupSteps();
  vex::StartEngine();
  int code = 1;
  try {
    if (generations) {
      code = RunGenerations(argv[1], count, argv[4]);
    } else {
      code = statements ? RunStatements(argv[1], argv + 3, count) : Run(argv[1], count);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "worker failed: %s\n", e.what());
  }
  vex::StopEngine();
  return code;
}
