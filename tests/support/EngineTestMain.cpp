// The main of the engine's test programs: the engine is started before the
// first test and stopped after the last, as the library's load and unload do.
#include <gtest/gtest.h>

#include "foundation/VEXMemory.h"
#include "foundation/VEXStartup.h"
#ifdef VALMORA_TEST_ENGINE_LIBRARY
#include "components/VEXEngineState.h"
#include "sql/expression/VEXExpression.h"
#ifdef VALMORA_TEST_CHECK_LEFT_FILES
#include "support/LeftDatabaseFiles.h"
#include "support/ScratchDir.h"
#endif
#endif

namespace {

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifdef VALMORA_TEST_ENGINE_LIBRARY
    vex::AddComponentsStartupSteps();
    vex::AddSqlStartupSteps();
#endif
    vex::StartEngine();
  }
  void TearDown() override {
    vex::StopEngine();
    // Page buffers and kept blocks come from mappings the leak checker does
    // not see; one still mapped after the stop holds a block nobody freed.
    EXPECT_EQ(vex::TVEXMemoryManager::MappedPageChunks(), 0) << "page buffers were never freed";
    EXPECT_EQ(vex::TVEXMemoryManager::MappedKeptBlocks(), 0) << "kept blocks were never freed";
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef VALMORA_TEST_CHECK_LEFT_FILES
  testsupport::InstalledLeftFilesCheck() = &testsupport::CheckLeftDatabaseFiles;
#endif
  ::testing::AddGlobalTestEnvironment(new EngineEnvironment);  // gtest owns it
  return RUN_ALL_TESTS();
}
