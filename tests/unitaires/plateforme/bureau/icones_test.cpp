// Programme installé ou non, vu par les icônes hicolor à son nom.
#include "plateforme/bureau/icones.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commun/dossier_temporaire.hpp"

namespace {

namespace fs = std::filesystem;
using plateforme::icone_dans_hicolor;

// Creates any missing parent directories before writing a one-character file, so each case can
// give a deep relative path; in the case ending in "/dossier", the path that would be the icon
// becomes a directory.
void poser(const fs::path& fichier) {
  fs::create_directories(fichier.parent_path());
  std::ofstream(fichier) << "x";
}

TEST(IconeHicolor, TrouveeAUneTailleQuelconqueDansUneRacineQuelconque) {
  struct Cas {
    const char* fichier;
    bool installe;
  } cas[] = {
      {"b/hicolor/48x48/apps/cloud.velmo.orniq.png", true},
      {"b/hicolor/scalable/apps/cloud.velmo.orniq.svg", true},
      {"b/hicolor/48x48/apps/cloud.velmo.orniq.xpm", false},          // format que nous n'installons pas
      {"b/hicolor/48x48/apps/autre.png", false},                      // l'icône d'un autre
      {"b/Adwaita/48x48/apps/cloud.velmo.orniq.png", false},          // pas le thème de repli
      {"b/hicolor/48x48/mimetypes/cloud.velmo.orniq.png", false},     // pas une application
      {"b/hicolor/48x48/apps/cloud.velmo.orniq.png/dossier", false},  // un dossier, pas une icône
  };
  // Each case gets a fresh temporary directory, so a file left by one case cannot decide another.
  // Only root "b" is filled and root "a" never exists, so a missing root is passed over and the
  // search goes on to the next.
  for (const auto& c : cas) {
    commun::DossierTemporaire d("icones");
    poser(d.chemin() / c.fichier);
    EXPECT_EQ(icone_dans_hicolor({d / "a", d / "b"}, "cloud.velmo.orniq"), c.installe) << c.fichier;
  }
}

// The second file sits outside any apps directory. The empty root list and the missing root both
// give false, and a missing root placed first still lets the real root match.
TEST(IconeHicolor, RacinesAbsentesEtNomsQuiSortentDuDossier) {
  commun::DossierTemporaire d("icones");
  poser(d.chemin() / "hicolor/48x48/apps/x.png");
  poser(d.chemin() / "hicolor/48x48/x.png");
  EXPECT_FALSE(icone_dans_hicolor({}, "x"));
  EXPECT_FALSE(icone_dans_hicolor({d / "absente"}, "x"));
  EXPECT_TRUE(icone_dans_hicolor({d / "absente", d.chemin().string()}, "x"));
  // "../x" and "apps/../x" would land on files that do exist (hicolor/48x48/x.png and apps/x.png),
  // so false here shows such names are refused outright, not merely not found.
  for (const char* nom : {"", "../x", "apps/../x", ".."})
    EXPECT_FALSE(icone_dans_hicolor({d.chemin().string()}, nom)) << nom;
}

}  // namespace
