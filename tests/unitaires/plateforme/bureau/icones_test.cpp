// Programme installé ou non, vu par les icônes hicolor à son nom.
#include "plateforme/bureau/icones.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using plateforme::icone_dans_hicolor;

class IconeHicolor : public ::testing::Test {
 protected:
  fs::path racine =
      fs::temp_directory_path() / ("icones-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                   "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(racine); }
  void TearDown() override { fs::remove_all(racine); }
  void poser(const fs::path& relatif) {
    fs::create_directories((racine / relatif).parent_path());
    std::ofstream(racine / relatif) << "x";
  }
};

TEST_F(IconeHicolor, TrouveeAUneTailleQuelconqueDansUneRacineQuelconque) {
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
  for (const auto& c : cas) {
    fs::remove_all(racine);
    poser(c.fichier);
    EXPECT_EQ(icone_dans_hicolor({(racine / "a").string(), (racine / "b").string()}, "cloud.velmo.orniq"),
              c.installe)
        << c.fichier;
  }
}

TEST_F(IconeHicolor, RacinesAbsentesEtNomsQuiSortentDuDossier) {
  poser("hicolor/48x48/apps/x.png");
  poser("hicolor/48x48/x.png");
  EXPECT_FALSE(icone_dans_hicolor({}, "x"));
  EXPECT_FALSE(icone_dans_hicolor({(racine / "absente").string()}, "x"));
  EXPECT_TRUE(icone_dans_hicolor({(racine / "absente").string(), racine.string()}, "x"));
  for (const char* nom : {"", "../x", "apps/../x", ".."})
    EXPECT_FALSE(icone_dans_hicolor({racine.string()}, nom)) << nom;
}

}  // namespace
