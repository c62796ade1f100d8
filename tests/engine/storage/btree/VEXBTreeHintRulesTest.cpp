// The rules that end a storage hint (storage/btree/VEXBTreeHint.h), each
// asked of every kind: one code serves them all, so a rule dropped from it
// fails here for every kind at once, whatever other rule would have caught
// the same change in a tree (the step scripts of
// tests/engine/storage/disk/VEXBTreeHintStepsTest.cpp show the trees).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BTreeFixtures.h"
#include "storage/btree/VEXBTreeHint.h"

namespace vex {
namespace {

template <TVEXBTreeHintKind Kind>
struct KindOf {
  static constexpr TVEXBTreeHintKind kKind = Kind;
};

template <typename T>
class BTreeHintRules : public ::testing::Test {
 protected:
  static constexpr TVEXBTreeHintKind kKind = T::kKind;
  TVEXBTreeHint<kKind> Hint;
};

using Kinds =
    ::testing::Types<KindOf<TVEXBTreeHintKind::Insert>, KindOf<TVEXBTreeHintKind::InsertLeaf>,
                     KindOf<TVEXBTreeHintKind::Delete>, KindOf<TVEXBTreeHintKind::Count>,
                     KindOf<TVEXBTreeHintKind::Add>, KindOf<TVEXBTreeHintKind::Range>,
                     KindOf<TVEXBTreeHintKind::Probe>>;
TYPED_TEST_SUITE(BTreeHintRules, Kinds);

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Rules 1, 2 and 5: who may take a hint noted by session 1 at a state.
TYPED_TEST(BTreeHintRules, HeldOnlyBySameSessionAtTheNotedStatePlusTheChangesItKnows) {
  struct Case {
    const char* Name;
    int32_t Noted;
    int32_t Session;
    int32_t State;
    int32_t Changes;
    bool On;
    bool Holds;
  };
  const std::vector<Case> cases = {
      {"as noted", 10, testing::kSession, 10, 0, true, true},
      {"its own change since", 10, testing::kSession, 11, 1, true, true},
      {"the counter wraps", kMax, testing::kSession, kMin, 1, true, true},
      {"another session (rule 1)", 10, testing::kSession + 1, 10, 0, true, false},
      {"a change it did not see (rule 2)", 10, testing::kSession, 11, 0, true, false},
      {"a change it counts that never came (rule 2)", 10, testing::kSession, 10, 1, true, false},
      {"a state gone back (rule 2)", 10, testing::kSession, 9, 0, true, false},
      {"the kind switched off (rule 5)", 10, testing::kSession, 10, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    rtl::FastPathScope scope(TVEXBTreeHints::PathOf(this->kKind), c.On);
    this->Hint.Note(testing::kSession, c.Noted, 7, 3, 5, 2);
    EXPECT_EQ(this->Hint.Holds(c.Session, c.State, c.Changes), c.Holds);
    EXPECT_EQ(this->Hint.Take(c.Session, c.State, c.Changes), c.Holds);
  }
}

// Rule 3: one note serves one taker; Holds asks without spending.
TYPED_TEST(BTreeHintRules, SpentByTakeAndDroppedByForget) {
  // The rules of a kind switched on, also in a run with every path off.
  const rtl::FastPathScope on(TVEXBTreeHints::PathOf(this->kKind), true);
  auto& hint = this->Hint;
  EXPECT_FALSE(hint.Holds(testing::kSession, 0, 0)) << "never noted";
  hint.Note(testing::kSession, 4);
  EXPECT_TRUE(hint.Holds(testing::kSession, 4, 0));
  EXPECT_TRUE(hint.Holds(testing::kSession, 4, 0)) << "asked, not spent";
  EXPECT_TRUE(hint.Take(testing::kSession, 4, 0));
  EXPECT_FALSE(hint.Holds(testing::kSession, 4, 0)) << "spent";
  hint.Note(testing::kSession, 4);
  EXPECT_FALSE(hint.Take(testing::kSession + 1, 4, 0));
  EXPECT_FALSE(hint.Holds(testing::kSession, 4, 0)) << "spent by a take that did not hold";
  hint.Note(testing::kSession, 4);
  hint.Forget();
  EXPECT_FALSE(hint.Holds(testing::kSession, 4, 0));
}

// Rule 4: the leaf is used only with the entry count and change stamp noted,
// and only while it is a leaf.
TYPED_TEST(BTreeHintRules, LeafUsedOnlyAsNoted) {
  testing::PageTree tree(128);
  for (int32_t key = 10; key <= 30; key += 10) tree.Insert(key, static_cast<uint16_t>(key));
  TVEXBTreePagePtr leaf = tree.RootPage();
  ASSERT_TRUE(leaf->IsLeaf());
  const auto noteLeaf = [&] {
    this->Hint.Note(testing::kSession, 1, leaf->PageNo(), leaf->EntryCount(), leaf->LeafStamp(), 0);
  };
  noteLeaf();
  EXPECT_TRUE(this->Hint.LeafAsNoted(*leaf));

  leaf->Page()->PageHeader()->State += 1;  // written since: another connection's copy
  EXPECT_FALSE(this->Hint.LeafAsNoted(*leaf)) << "another change stamp";
  noteLeaf();
  leaf.reset();
  tree.Insert(15, 15);
  leaf = tree.RootPage();
  ASSERT_TRUE(leaf->IsLeaf());
  EXPECT_FALSE(this->Hint.LeafAsNoted(*leaf)) << "another entry count";

  noteLeaf();
  leaf.reset();
  for (int32_t key = 40; key <= 200; key += 10) tree.Insert(key, static_cast<uint16_t>(key));
  leaf = tree.RootPage();
  ASSERT_FALSE(leaf->IsLeaf()) << "the root leaf split";
  EXPECT_FALSE(this->Hint.LeafAsNoted(*leaf)) << "no longer a leaf";
}

}  // namespace
}  // namespace vex
