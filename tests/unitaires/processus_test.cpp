// Variables que le moteur pose pour lui-même : absentes de l'environnement
// des programmes lancés, et jamais imposées par-dessus un réglage existant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "plateforme/systeme/processus.hpp"

namespace {

bool contient(const std::vector<std::string>& env, const std::string& entree) {
  return std::find(env.begin(), env.end(), entree) != env.end();
}

bool nomme(const std::vector<std::string>& env, const std::string& nom) {
  return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(nom + "="); });
}

TEST(VariablesMoteur, PoseesPourLeMoteurEtGardeesHorsDesProgrammesLances) {
  ::unsetenv("ORNIQ_ESSAI_POSEE");
  ::setenv("ORNIQ_ESSAI_UTILISATEUR", "0", 1);
  ::setenv("ORNIQ_ESSAI_VOISINE", "x", 1);
  plateforme::poser_variable_moteur("ORNIQ_ESSAI_POSEE", "1");
  plateforme::poser_variable_moteur("ORNIQ_ESSAI_UTILISATEUR", "1");

  ASSERT_NE(std::getenv("ORNIQ_ESSAI_POSEE"), nullptr);
  EXPECT_STREQ(std::getenv("ORNIQ_ESSAI_POSEE"), "1");
  // Le réglage de l'utilisateur reste, et ses enfants le gardent.
  EXPECT_STREQ(std::getenv("ORNIQ_ESSAI_UTILISATEUR"), "0");

  auto env = plateforme::environnement_enfant();
  EXPECT_FALSE(nomme(env, "ORNIQ_ESSAI_POSEE"));
  EXPECT_TRUE(contient(env, "ORNIQ_ESSAI_UTILISATEUR=0"));
  EXPECT_TRUE(contient(env, "ORNIQ_ESSAI_VOISINE=x"));
  auto noms = plateforme::variables_moteur();
  EXPECT_TRUE(std::find(noms.begin(), noms.end(), "ORNIQ_ESSAI_POSEE") != noms.end());
  EXPECT_TRUE(std::find(noms.begin(), noms.end(), "ORNIQ_ESSAI_UTILISATEUR") == noms.end());
}

}  // namespace
