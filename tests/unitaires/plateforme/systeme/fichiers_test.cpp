// Outils partagés de texte et de système : chaque appelant compte sur leurs
// bords (sous-partie maximale, droits du fichier écrit, fichier qui n'en est
// pas un).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "plateforme/systeme/erreur.hpp"
#include "plateforme/systeme/fichiers.hpp"
#include "plateforme/texte/modele.hpp"
#include "plateforme/texte/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plateforme;

TEST(Utf8, ValiditeEtRemplacementParSousPartieMaximale) {
  struct Cas {
    std::string entree;
    bool valide;
    std::string rendu;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Cas cas[] = {
      {"", true, ""},
      {"a\u00E9\u20AC\U0001F600", true, "a\u00E9\u20AC\U0001F600"},
      {"\xC0\xAF", false, R + R},                  // forme trop longue : deux octets fautifs
      {"\xE0\x80\x80", false, R + R + R},          // second octet hors bornes après E0
      {"\xED\xA0\x80", false, R + R + R},          // substitut
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // au-delà de U+10FFFF
      {"\xE2\x82", false, R},                      // séquence tronquée en fin : un seul
      {"\xE2\x82x", false, R + "x"},               // l'octet qui interrompt est relu
      {"\xF0\x9F\x98", false, R},
      {"\xFF", false, R},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(utf8_valide(c.entree), c.valide) << c.entree;
    EXPECT_EQ(utf8_rendu_valide(c.entree), c.rendu) << c.entree;
    EXPECT_EQ(vers_utf8(decoder_utf8(c.entree)), c.rendu) << c.entree;
  }
}

TEST(Modele, RemplissageDansLOrdreSansRelecture) {
  EXPECT_EQ(remplir("a {} b {}", {"1", "2"}), "a 1 b 2");
  EXPECT_EQ(remplir("a {} b {}", {"{}"}), "a {} b {}");  // la valeur n'est pas relue
  EXPECT_EQ(remplir("{}", {"x", "y"}), "x");
  std::string t = "{{v}}/{{v}}";
  remplacer_tout(t, "{{v}}", "{{v}}!");
  EXPECT_EQ(t, "{{v}}!/{{v}}!");
}

class Fichiers : public testing::Test {
 protected:
  void SetUp() override {
    dossier_ = fs::temp_directory_path() / ("orniq-outils-" + std::to_string(::getpid()));
    fs::remove_all(dossier_);
  }
  void TearDown() override { fs::remove_all(dossier_); }
  fs::path dossier_;
};

TEST_F(Fichiers, RemplacementAtomiqueAvecSesDroitsEtSansReste) {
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dossier_), fs::directory_iterator{}), 2);
}

TEST_F(Fichiers, CeQuiNEstPasUnFichierOrdinaireSeLitCommeRien) {
  fs::create_directories(dossier_);
  const auto tube = (dossier_ / "tube").string();
  ASSERT_EQ(::mkfifo(tube.c_str(), 0600), 0);
  for (const auto& chemin :
       {tube, dossier_.string(), (dossier_ / "absent").string(), (dossier_ / "absent" / "sous").string()}) {
    auto r = lire_fichier_ordinaire(chemin);
    ASSERT_TRUE(r) << chemin;
    EXPECT_FALSE(*r) << chemin;
  }
  std::ofstream(dossier_ / "f") << "x";
  auto r = lire_fichier_ordinaire((dossier_ / "f" / "sous").string());  // ENOTDIR
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(ErreurSysteme, MessagePuisCode) {
  EXPECT_EQ(texte_erreur_systeme(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
