// Fuzzes the stream form of a table's definitions: the input is read as the
// field, index and constraint collections in the order a table's metadata
// holds them. What loads must save, and what it saved must load again and
// save to the same bytes: the form is stable from its first round on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../sql/fuzz/FuzzFixture.h"
#include "foundation/VEXStream.h"
#include "storage/VEXMetaDefCollections.h"

namespace {

struct Definitions {
  vex::TVEXFieldDefs Fields;
  vex::TVEXIndexDefs Indexes;
  vex::TVEXConstraintDefs Constraints;

  void Load(vex::TVEXStream& Stream) {
    Fields.LoadFromStream(Stream);
    Indexes.LoadFromStream(Stream);
    Constraints.LoadFromStream(Stream);
  }
  std::vector<uint8_t> Save() const {
    vex::TVEXMemoryStream stream;
    Fields.SaveToStream(stream);
    Indexes.SaveToStream(stream);
    Constraints.SaveToStream(stream);
    const auto* bytes = static_cast<const uint8_t*>(stream.Buffer());
    return std::vector<uint8_t>(bytes, bytes + stream.GetSize());
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sqlfuzz::StartOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> first;
  {
    Definitions loaded;
    vex::TVEXMemoryStream input;
    if (Size > 0) input.Write(Data, static_cast<int32_t>(Size));
    input.Seek(0, rtl::soFromBeginning);
    try {
      loaded.Load(input);
    } catch (const rtl::Exception&) {
      return 0;  // refused: the engine's answer to a damaged stream
    }
    first = loaded.Save();
  }
  Definitions again;
  vex::TVEXMemoryStream saved;
  if (!first.empty()) saved.Write(first.data(), static_cast<int32_t>(first.size()));
  saved.Seek(0, rtl::soFromBeginning);
  try {
    again.Load(saved);
  } catch (const rtl::Exception& e) {
    std::fprintf(stderr, "what was saved does not load: %s\n", e.what());
    std::abort();
  }
  if (again.Save() != first) {
    std::fprintf(stderr, "the saved form changed on its second round\n");
    std::abort();
  }
  return 0;
}
