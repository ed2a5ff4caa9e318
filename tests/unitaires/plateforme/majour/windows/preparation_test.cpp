// Installateur Windows préparé dans un dossier temporaire du système.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commun/archive_zip.hpp"
#include "commun/dossier_temporaire.hpp"
#include "plateforme/majour/majour.hpp"
#include "plateforme/majour/windows/preparation.hpp"

namespace {

using namespace plateforme::majour;
using commun::archive_zip;
namespace fs = std::filesystem;

std::vector<std::uint8_t> octets(std::string_view s) { return {s.begin(), s.end()}; }

// Dossier temporaire du système remplacé le temps d'un test.
class Preparation : public ::testing::Test {
 protected:
  // Points TMPDIR at the test's own folder, so every folder the preparation creates lands where
  // contenu() can count it. The previous value is kept so TearDown can restore it.
  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) ancien_ = t;
    setenv("TMPDIR", dossier.c_str(), 1);
    m.version = "0.4.2";
    m.reglages.nom_application = "ORNIQ";
  }
  // When there was no previous value, unsetting keeps the test folder from staying as TMPDIR for
  // later tests.
  void TearDown() override {
    if (ancien_)
      setenv("TMPDIR", ancien_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  std::vector<fs::path> contenu() {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(dossier)) v.push_back(e.path());
    return v;
  }
  // Declaration order matters: dossier is initialised from temporaire, so temporaire must come
  // first.
  commun::DossierTemporaire temporaire{"majour-preparation"};
  fs::path dossier = temporaire.chemin();
  std::optional<std::string> ancien_;
  MiseAJour m;
};

// Each call creates its own folder named with the prefix plus six characters. It writes the bytes
// under the installer name and returns the command that runs them.
TEST_F(Preparation, NsisEtMsiEcritsSousLeursNoms) {
  const auto nsis = octets("MZ\x90\x00installateur");
  auto r = preparer_installateur_windows(nsis, GenrePaquet::Nsis, m, {"--minimise"}, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  fs::path d = r->dossier;
  EXPECT_EQ(d.parent_path(), dossier);
  ASSERT_TRUE(d.filename().string().starts_with("ORNIQ-0.4.2-updater-"));
  EXPECT_EQ(d.filename().string().size(), std::string("ORNIQ-0.4.2-updater-").size() + 6);
  fs::path exe = d / "ORNIQ-0.4.2-installer.exe";
  EXPECT_EQ(r->commande.programme, exe.string());
  EXPECT_EQ(r->commande.parametres, "/P /UPDATE /R /ARGS --minimise");
  std::ifstream f(exe, std::ios::binary);
  std::string lu((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(lu, std::string(nsis.begin(), nsis.end()));

  const auto msi = octets("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1reste");
  // Passing a Windows folder makes msiexec come from its System32. r is reused, but the earlier
  // folder stays on disk, so two folders are counted below.
  r = preparer_installateur_windows(msi, GenrePaquet::Msi, m, {}, std::string("C:\\Windows"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->commande.programme, R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(r->commande.parametres, "/i " + (fs::path(r->dossier) / "ORNIQ-0.4.2-installer.msi").string() +
                                        R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  EXPECT_EQ(contenu().size(), 2u);
}

// A zip is extracted and the installer found inside sets the returned kind. Failed preparations
// must leave nothing behind in TMPDIR.
TEST_F(Preparation, ArchiveExtraiteOuRienNeReste) {
  auto r = preparer_installateur_windows(archive_zip({{"ORNIQ_0.4.2_x64-setup.exe", "MZ"}}), GenrePaquet::Zip, m,
                                         {}, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->genre, GenrePaquet::Nsis);
  EXPECT_EQ(r->commande.programme, (fs::path(r->dossier) / "ORNIQ_0.4.2_x64-setup.exe").string());
  // The successful folder is removed by hand, so the final emptiness check sees only what the
  // failures left.
  fs::remove_all(r->dossier);
  // Archive sans installateur : le dossier créé est retiré.
  EXPECT_FALSE(
      preparer_installateur_windows(archive_zip({{"a.txt", "x"}}), GenrePaquet::Zip, m, {}, std::nullopt));
  // Une version qui n'en est pas une n'entre pas dans un nom de fichier.
  m.version = "../../x";
  EXPECT_FALSE(preparer_installateur_windows(octets("MZ"), GenrePaquet::Nsis, m, {}, std::nullopt));
  // Neither refused call left a folder behind.
  EXPECT_TRUE(contenu().empty());
}

}  // namespace
