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

TEST_F(Fichiers, DossierPriveEn0700QuelQueSoitLeMasque) {
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  const mode_t masque = ::umask(022);
  // Créé avec son parent manquant : lui seul est privé.
  ASSERT_TRUE(preparer_dossier_prive((dossier_ / "parent" / "neuf").string()));
  EXPECT_EQ(mode(dossier_ / "parent" / "neuf"), 0700u);
  EXPECT_EQ(mode(dossier_ / "parent"), 0755u);
  // Existant trop ouvert, ou derrière un lien : resserré, contenu intact.
  for (const char* nom : {"ouvert", "cible"}) {
    fs::create_directories(dossier_ / nom);
    std::ofstream(dossier_ / nom / "f") << "x";
    fs::permissions(dossier_ / nom, fs::perms(02775));
  }
  fs::create_directory_symlink(dossier_ / "cible", dossier_ / "lien");
  for (const char* nom : {"ouvert", "lien"}) {
    ASSERT_TRUE(preparer_dossier_prive((dossier_ / nom).string())) << nom;
    EXPECT_EQ(mode(dossier_ / nom), 0700u) << nom;
    EXPECT_TRUE(fs::exists(dossier_ / nom / "f")) << nom;
  }
  EXPECT_TRUE(fs::is_symlink(dossier_ / "lien"));
  // Mis en lecture seule par l'utilisateur : fermé aux autres, sans plus.
  fs::create_directories(dossier_ / "lecture");
  fs::permissions(dossier_ / "lecture", fs::perms(0555));
  ASSERT_TRUE(preparer_dossier_prive((dossier_ / "lecture").string()));
  EXPECT_EQ(mode(dossier_ / "lecture"), 0500u);
  fs::permissions(dossier_ / "lecture", fs::perms(0700));
  // Un fichier à sa place : erreur du système, fichier intact.
  std::ofstream(dossier_ / "fichier") << "x";
  auto r = preparer_dossier_prive((dossier_ / "fichier").string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(dossier_ / "fichier"));
  ::umask(masque);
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
