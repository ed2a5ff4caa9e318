// Fichiers : chaque appelant compte sur leurs bords (droits du fichier écrit,
// fichier qui n'en est pas un).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "commun/dossier_temporaire.hpp"
#include "plateforme/systeme/fichiers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plateforme;

// dossier_ is a reference to the temporary directory's path. It is declared after temporaire_ so
// that it binds to an object that is already constructed.
class Fichiers : public testing::Test {
 protected:
  commun::DossierTemporaire temporaire_{"orniq-fichiers"};
  const fs::path& dossier_ = temporaire_.chemin();
};

TEST_F(Fichiers, RemplacementAtomiqueAvecSesDroitsEtSansReste) {
  // "sous" does not exist before the first write, so ecrire_atomiquement has to create it. After
  // the overwrite it must hold exactly one entry, so no temporary is left beside the target, and
  // the file has the requested mode.
  for (mode_t mode : {mode_t{0600}, mode_t{0644}}) {
    const auto chemin = (dossier_ / "sous" / "f.txt").string();
    ASSERT_TRUE(ecrire_atomiquement(chemin, "ancien", mode));
    ASSERT_TRUE(ecrire_atomiquement(chemin, "nouveau", mode));
    EXPECT_EQ(lire_fichier_ordinaire(chemin), Resultat<std::optional<std::string>>(std::string("nouveau")));
    struct stat st {};
    ASSERT_EQ(::stat(chemin.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    EXPECT_EQ(std::distance(fs::directory_iterator(dossier_ / "sous"), fs::directory_iterator{}), 1);
  }
  // Le chemin est un dossier : erreur du système, temporaire retiré.
  fs::create_directories(dossier_ / "d");
  auto r = ecrire_atomiquement((dossier_ / "d").string(), "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
  // Two entries remain, "sous" and "d", so the failed write removed its temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(dossier_), fs::directory_iterator{}), 2);
}

TEST_F(Fichiers, CeQuiNEstPasUnFichierOrdinaireSeLitCommeRien) {
  const auto tube = (dossier_ / "tube").string();
  ASSERT_EQ(::mkfifo(tube.c_str(), 0600), 0);
  for (const auto& chemin :
       {tube, dossier_.string(), (dossier_ / "absent").string(), (dossier_ / "absent" / "sous").string()}) {
    auto r = lire_fichier_ordinaire(chemin);
    ASSERT_TRUE(r) << chemin;
    EXPECT_FALSE(*r) << chemin;
  }
  std::ofstream(dossier_ / "f") << "x";
  // A path under a regular file fails with ENOTDIR, and that is still read as an absent file, not
  // as an error.
  auto r = lire_fichier_ordinaire((dossier_ / "f" / "sous").string());  // ENOTDIR
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

}  // namespace
