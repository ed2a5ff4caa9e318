#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// Le rappel de repos passe une fois par rafale, quand le dernier fil libre
// s'est arrêté faute de travail, jamais tant qu'une tâche de la rafale
// tourne ; une tâche longue (une veille) ne l'empêche pas.
TEST(ReservoirTaches, RappelleAuReposQuandLeDernierFilLibreSArrete) {
  std::mutex m;
  std::condition_variable cv;
  int repos = 0, finies = 0, en_cours = 0;
  bool repos_pendant_tache = false, veille_finie = false;
  auto attendre = [&](auto condition) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(20), condition);
  };
  plateforme::ReservoirTaches reservoir(
      4,
      [&] {
        std::lock_guard<std::mutex> g(m);
        repos_pendant_tache |= en_cours > 0;
        ++repos;
        cv.notify_all();
      },
      std::chrono::milliseconds(20));
  reservoir.soumettre([&] {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return veille_finie; });
  });
  for (int rafale = 1; rafale <= 2; ++rafale) {
    for (int i = 0; i < 3; ++i) {
      reservoir.soumettre([&] {
        {
          std::lock_guard<std::mutex> g(m);
          ++en_cours;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::lock_guard<std::mutex> g(m);
        --en_cours;
        ++finies;
        cv.notify_all();
      });
    }
    ASSERT_TRUE(attendre([&] { return repos == rafale; })) << "rafale " << rafale;
    EXPECT_EQ(finies, 3 * rafale);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(repos, 2);
  EXPECT_FALSE(repos_pendant_tache);
  veille_finie = true;
  cv.notify_all();
}

}  // namespace
