// Extraction d'une archive ZIP de mise à jour : premier installateur du
// haut, rien hors du dossier.
#include <gtest/gtest.h>

#include <filesystem>

#include "commun/archive_zip.hpp"
#include "commun/dossier_temporaire.hpp"
#include "plateforme/majour/paquet.hpp"
#include "plateforme/majour/windows/zip.hpp"

namespace {

using namespace plateforme::majour;
using commun::archive_zip;
namespace fs = std::filesystem;

class Zip : public ::testing::Test {
 protected:
  // Extraction goes into racine/extrait, so a path that escapes it would land in racine, where the
  // last test looks.
  void SetUp() override {
    dossier = racine / "extrait";
    fs::create_directory(dossier);
  }
  commun::DossierTemporaire temporaire{"majour-zip"};
  fs::path racine = temporaire.chemin(), dossier;
};

// Only top-level entries count as installers, and the first match in archive order wins. The text
// file is skipped, sous/b.exe is nested, and a.EXE with its uppercase extension is not taken, so
// the .msi entry is chosen as Msi. Nested files are still extracted.
TEST_F(Zip, PremierInstallateurDuHaut) {
  auto z = archive_zip({{"lisezmoi.txt", "x"},
                        {"sous/", ""},
                        {"sous/b.exe", "MZ"},
                        {"a.EXE", "MZ"},
                        {"ORNIQ.msi", "msi"},
                        {"ORNIQ.exe", "MZ"}});
  ASSERT_EQ(genre_paquet(z).value(), GenrePaquet::Zip);
  auto r = extraire_zip(z, dossier.string());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->first, (dossier / "ORNIQ.msi").string());
  EXPECT_EQ(r->second, GenrePaquet::Msi);
  EXPECT_TRUE(fs::exists(dossier / "sous" / "b.exe"));

  // A leading ./ still counts as top level, and a folder given as a hand-built string works the
  // same.
  r = extraire_zip(archive_zip({{"./setup.exe", "MZ"}}), (racine).string() + "/extrait");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->second, GenrePaquet::Nsis);
}

// An archive whose only .exe is nested and whose bare entry named exe has no extension yields no
// installer. An archive cut to 40 bytes cannot be read. Both fail.
TEST_F(Zip, SansInstallateurOuIllisible) {
  EXPECT_FALSE(
      extraire_zip(archive_zip({{"a.txt", "x"}, {"d/", ""}, {"d/x.exe", "MZ"}, {"exe", ""}}), dossier.string()));
  auto tronquee = archive_zip({{"x.exe", std::string(5000, 'M')}});
  tronquee.resize(40);
  EXPECT_FALSE(extraire_zip(tronquee, dossier.string()));
}

// Entries whose path climbs out of the folder, directly or through a subfolder, make extraction
// fail and leave nothing in racine.
TEST_F(Zip, RienNEstEcritHorsDuDossier) {
  EXPECT_FALSE(extraire_zip(archive_zip({{"../evade.exe", "MZ"}}), dossier.string()));
  EXPECT_FALSE(fs::exists(racine / "evade.exe"));
  EXPECT_FALSE(extraire_zip(archive_zip({{"a/../../evade2.exe", "MZ"}}), dossier.string()));
  EXPECT_FALSE(fs::exists(racine / "evade2.exe"));
}

}  // namespace
