// Variables que le moteur pose pour lui-même : absentes de l'environnement
// des programmes lancés, et jamais imposées par-dessus un réglage existant ;
// empreinte de ce qui décide d'un essai des espaces de noms.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "plateforme/systeme/fichiers.hpp"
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

// L'empreinte d'un essai de bubblewrap : la même tant que rien de ce qui le
// décide ne change ; autre dès qu'un programme est remplacé ou manque, ou
// dans un autre espace de noms d'utilisateurs (un autre conteneur).
class EmpreinteEspacesDeNoms : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = plateforme::creer_dossier_temporaire("orniq-empreinte-");
    ASSERT_TRUE(d) << d.error();
    dossier_ = *d;
    programme_ = dossier_ + "/bwrap";
    ASSERT_TRUE(plateforme::ecrire_atomiquement(programme_, "#!/bin/sh\n", 0755));
  }
  void TearDown() override { std::filesystem::remove_all(dossier_); }
  std::string empreinte() const { return plateforme::empreinte_espaces_de_noms({programme_.c_str(), "/bin/sh"}); }

  std::string dossier_;
  std::string programme_;
};

TEST_F(EmpreinteEspacesDeNoms, StableTantQueRienNeChange) {
  auto e = empreinte();
  EXPECT_EQ(e, empreinte());
  EXPECT_NE(e.find("demarrage "), std::string::npos);
  EXPECT_NE(e.find("user user:["), std::string::npos) << e;
}

TEST_F(EmpreinteEspacesDeNoms, AutreQuandUnProgrammeEstRemplaceOuManque) {
  auto avant = empreinte();
  // Même contenu, fichier neuf (mise à jour du paquet, montage par-dessus).
  ASSERT_TRUE(plateforme::ecrire_atomiquement(programme_, "#!/bin/sh\n", 0755));
  auto remplace = empreinte();
  EXPECT_NE(remplace, avant);
  ASSERT_EQ(::unlink(programme_.c_str()), 0);
  auto absent = empreinte();
  EXPECT_NE(absent, remplace);
  EXPECT_NE(absent, avant);
}

TEST_F(EmpreinteEspacesDeNoms, AutreDansUnAutreEspaceDUtilisateurs) {
  int tube[2];
  ASSERT_EQ(::pipe(tube), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(tube[0]);
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(77);
    auto e = empreinte();
    (void)!::write(tube[1], e.data(), e.size());
    ::_exit(0);
  }
  ::close(tube[1]);
  std::string lu;
  char tampon[4096];
  for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) > 0;)
    lu.append(tampon, static_cast<std::size_t>(n));
  ::close(tube[0]);
  int statut = 0;
  ::waitpid(pid, &statut, 0);
  ASSERT_TRUE(WIFEXITED(statut));
  if (WEXITSTATUS(statut) == 77) GTEST_SKIP() << "espaces de noms d'utilisateurs refusés ici";
  ASSERT_FALSE(lu.empty());
  EXPECT_NE(lu, empreinte());
}

}  // namespace
