#include "plateforme/noyau/budget.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using plateforme::BudgetOctets;
using plateforme::PartBudget;

TEST(BudgetOctets, RefuseAuDelaDuPlafondSansRienPrendre) {
  auto b = std::make_shared<BudgetOctets>(10);
  PartBudget a(b), c(b);
  EXPECT_TRUE(a.agrandir(6));
  EXPECT_TRUE(c.agrandir(4));  // exactement le plafond
  EXPECT_FALSE(c.agrandir(1));
  EXPECT_EQ(b->en_vol(), 10u);
  EXPECT_EQ(c.taille(), 4u);
  // Une demande démesurée ne déborde pas le calcul.
  PartBudget d(b);
  EXPECT_FALSE(d.agrandir(static_cast<std::size_t>(-1)));
  EXPECT_EQ(b->en_vol(), 10u);
}

TEST(BudgetOctets, PartRendueALaDestructionAuDeplacementEtALaLiberation) {
  auto b = std::make_shared<BudgetOctets>(100);
  {
    PartBudget a(b);
    ASSERT_TRUE(a.agrandir(30));
    ASSERT_TRUE(a.agrandir(20));
    PartBudget deplacee(std::move(a));
    EXPECT_EQ(b->en_vol(), 50u);
    PartBudget autre(b);
    ASSERT_TRUE(autre.agrandir(10));
    autre = std::move(deplacee);  // ses 10 octets reviennent, les 50 la suivent
    EXPECT_EQ(b->en_vol(), 50u);
    autre.liberer();
    EXPECT_EQ(b->en_vol(), 0u);
    ASSERT_TRUE(autre.agrandir(5));
  }
  EXPECT_EQ(b->en_vol(), 0u);
  PartBudget vide;
  EXPECT_FALSE(vide.agrandir(1));
}

TEST(BudgetOctets, JamaisDepasseEntreFils) {
  auto b = std::make_shared<BudgetOctets>(1000);
  std::atomic<std::size_t> depasse{0};
  std::vector<std::thread> fils;
  for (int i = 0; i < 8; ++i)
    fils.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        PartBudget p(b);
        for (int m = 0; m < 5 && p.agrandir(64); ++m)
          if (b->en_vol() > b->plafond()) ++depasse;
      }
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(depasse.load(), 0u);
  EXPECT_EQ(b->en_vol(), 0u);
}

}  // namespace
