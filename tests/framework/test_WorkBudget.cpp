#include <gtest/gtest.h>

#include "framework/Classes.h"
#include "framework/MSWBase.h"
#include "framework/WorkBudget.h"

using namespace docsift;

TEST(WorkBudget, DefaultsGrowWithTheInputFromAFloor) {
  TWorkBudget B;
  B.Reset(1000);
  EXPECT_EQ(B.Limit(wkDecoded), TWorkLimits::kDecodedFloor);
  EXPECT_EQ(B.Limit(wkOperators), TWorkLimits::kOperatorsFloor);
  EXPECT_EQ(B.Limit(wkKeptText), TWorkLimits::kKeptTextFloor);
  B.Reset(100ull << 20);
  EXPECT_EQ(B.Limit(wkDecoded), 100 * (100ull << 20));
  EXPECT_EQ(B.Limit(wkOperators), 4 * (100ull << 20));
  EXPECT_EQ(B.Limit(wkKeptText), 32 * (100ull << 20));
  B.Reset(UINT64_MAX / 2);  // no overflow
  EXPECT_EQ(B.Limit(wkDecoded), UINT64_MAX);
  // Settings replace the defaults, whatever the input.
  TWorkLimits L;
  L.MaxDecoded = 10;
  L.MaxOperators = 20;
  L.MaxKeptText = 30;
  B.SetLimits(L);
  B.Reset(1ull << 40);
  EXPECT_EQ(B.Limit(wkDecoded), 10u);
  EXPECT_EQ(B.Limit(wkOperators), 20u);
  EXPECT_EQ(B.Limit(wkKeptText), 30u);
}

TEST(WorkBudget, ChargesAndReportsEachLimitOnce) {
  TWorkBudget B;
  TWorkLimits L;
  L.MaxDecoded = 100;
  B.SetLimits(L);
  B.Reset(0);
  std::vector<std::string> Seen;
  B.OnLimit = [&](TWorkKind, const std::string& M) { Seen.push_back(M); };
  EXPECT_EQ(B.DecodeCap(1000), 100u);
  B.ChargeDecoded(60, false);
  EXPECT_EQ(B.DecodeCap(1000), 40u);
  EXPECT_EQ(B.DecodeCap(10), 10u);
  B.ChargeDecoded(40, true);  // the decoder stopped at the budget's cap
  EXPECT_TRUE(B.Exhausted(wkDecoded));
  B.ChargeDecoded(0, true);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0], "limit of decoded data reached (100 bytes): the rest of the document was not read");
  EXPECT_TRUE(B.Charge(wkOperators, 5));
  EXPECT_FALSE(B.Reached(wkOperators));
  // A new document starts with full limits and nothing reported.
  B.Reset(0);
  EXPECT_FALSE(B.Reached(wkDecoded));
  EXPECT_EQ(B.Left(wkDecoded), 100u);
}

TEST(WorkBudget, KeptTextStopsTheDocumentWithAWarning) {
  // Every line costs its characters and a per-line share: a document of
  // many tiny lines reaches the limit as a document of a few long ones.
  TMSWBaseDocument Doc;
  TWorkLimits L;
  L.MaxKeptText = 1000;
  Doc.SetWorkLimits(L);
  TMemoryStream S(std::string("x"));
  Doc.LoadFromStream(S);
  int Added = 0;
  while (!Doc.IsCancelExtract && Added < 1000) {
    Doc.AddText(u"a", &Doc.Text());
    ++Added;
  }
  EXPECT_LT(Added, 30);
  EXPECT_GT(Added, 5);
  ASSERT_EQ(Doc.Warnings().size(), 1u);
  EXPECT_NE(Doc.Warnings()[0].find("limit of kept text reached (1000 bytes)"), std::string::npos);
  // Loading again clears the warnings and refills the budget.
  Doc.LoadFromStream(S);
  EXPECT_TRUE(Doc.Warnings().empty());
  EXPECT_FALSE(Doc.IsCancelExtract);
}

TEST(WorkBudget, NestedDocumentSharesItsHostsBudget) {
  TMSWBaseDocument Host, Nested;
  TWorkLimits L;
  L.MaxDecoded = 50;
  Host.SetWorkLimits(L);
  TMemoryStream S(std::string("x"));
  Host.LoadFromStream(S);
  Nested.ShareBudget(Host);
  Nested.LoadFromStream(S);  // does not refill the shared budget
  Nested.Budget().ChargeDecoded(50, true);
  EXPECT_TRUE(Host.Budget().Exhausted(wkDecoded));
  ASSERT_EQ(Host.Warnings().size(), 1u);  // reported where the budget belongs
  EXPECT_TRUE(Nested.Warnings().empty());
}
