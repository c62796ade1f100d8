// The table helpers of the disk tests, reached by the worker processes
// without a test object.
#pragma once

#include "../../disk/DiskTableFixture.h"

namespace vex::testing {

struct WorkerTable : DiskTableTest {
  using DiskTableTest::Close;
  using DiskTableTest::Delete;
  using DiskTableTest::Insert;
  using DiskTableTest::Open;
  using DiskTableTest::Seek;
  using DiskTableTest::Update;
  using DiskTableTest::ValueOf;
  void TestBody() override {}
};

}  // namespace vex::testing
