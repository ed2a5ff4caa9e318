/*
 * Checks that ReservoirTaches never runs more tasks at once than its bound. Every task blocks on a
 * shared gate, and the test waits until exactly BORNE tasks are inside. It then opens the gate and
 * waits for all forty to finish before the pool is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "plateforme/noyau/taches.hpp"

namespace {

// Au plus la borne de tâches en même temps, les autres attendent et passent toutes.
TEST(ReservoirTaches, BorneLeNombreDeFils) {
  constexpr int TACHES = 40;
  constexpr std::size_t BORNE = 4;
  std::mutex m;
  std::condition_variable cv;
  int en_cours = 0, max_en_cours = 0, finies = 0;
  bool ouvert = false;
  {
    plateforme::ReservoirTaches reservoir(BORNE);
    for (int i = 0; i < TACHES; ++i) {
      reservoir.soumettre([&] {
        std::unique_lock<std::mutex> g(m);
        max_en_cours = std::max(max_en_cours, ++en_cours);
        cv.notify_all();
        // Each task notifies before it blocks, so the main thread sees en_cours rise.
        cv.wait(g, [&] { return ouvert; });
        --en_cours;
        ++finies;
        cv.notify_all();
      });
    }
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return en_cours == static_cast<int>(BORNE); });
    EXPECT_EQ(max_en_cours, static_cast<int>(BORNE));
    ouvert = true;
    cv.notify_all();
    cv.wait(g, [&] { return finies == TACHES; });
  }
  EXPECT_EQ(max_en_cours, static_cast<int>(BORNE));
}

}  // namespace
