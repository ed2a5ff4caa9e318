/*
 * Checks the steps of a Windows update install: recognising a downloaded package by its leading
 * bytes, escaping arguments for the two installer command lines, building those lines, naming
 * temporary files, unpacking a ZIP archive and preparing the installer on disk. A local zip helper
 * builds archives in memory with libarchive, so extraction is tested without fixture files. The
 * Zip fixture gives each test a fresh temporary directory with an empty extrait subdirectory.
 * Preparation extends it by pointing TMPDIR at that subdirectory, so everything
 * preparer_installateur_windows creates can be listed and checked for leftovers.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commun/dossier_temporaire.hpp"
#include "plateforme/majour/majour.hpp"
#include "plateforme/majour/paquet.hpp"
#include "plateforme/majour/windows/installateurs.hpp"
#include "plateforme/majour/windows/preparation.hpp"
#include "plateforme/majour/windows/zip.hpp"

namespace {

using namespace plateforme::majour;
namespace fs = std::filesystem;

// Turns a test string into the byte vector the package functions take, keeping embedded zero bytes
// when the caller built the string with an explicit length.
std::vector<std::uint8_t> octets(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Installation, GenreDuPaquetParSesPremiersOctets) {
  struct Cas {
    std::string debut;
    std::optional<GenrePaquet> genre;
  };
  // Strings holding \x03 or \x00 are built with an explicit length so the bytes after them are not
  // cut off. The cases show that a bare "MZ" is enough for Nsis while "M" and lowercase "mz" are
  // not. They also show that a Debian package needs the debian-binary member name written in full
  // after the ar header.
  const Cas cas[] = {
      {std::string("PK\x03\x04reste", 9), GenrePaquet::Zip},
      {std::string("PK\x05\x06", 4), GenrePaquet::Zip},
      {std::string("PK\x07\x08", 4), GenrePaquet::Zip},
      {std::string("PK00PK\x03\x04", 8), GenrePaquet::Zip},
      {"MZ", GenrePaquet::Nsis},
      {"MZ\x90", GenrePaquet::Nsis},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), GenrePaquet::Msi},
      {"!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n", GenrePaquet::Debian},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"PK", std::nullopt},
      {std::string("PK\x03", 3), std::nullopt},
      {"PK00PK", std::nullopt},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"!<arch>\nlibfoo.o", std::nullopt},
      {"!<arch>\ndebian-binar", std::nullopt},
      {"mz", std::nullopt},
      {"#!/bin/sh\n", std::nullopt},
  };
  for (const auto& c : cas) {
    auto o = octets(c.debut);
    auto g = genre_paquet(o);
    EXPECT_EQ(g.has_value(), c.genre.has_value()) << c.debut;
    // Only compares the kinds when both sides have one, so a wrong empty result is reported once
    // by the has_value check above.
    if (g && c.genre) {
      EXPECT_EQ(*g, *c.genre) << c.debut;
    }
  }
}

// From these cases, an argument is quoted when it is empty or contains a space, tab or slash. A
// double quote gets a backslash, and backslashes just before it are doubled. Trailing backslashes
// are doubled only when the argument ends up inside quotes: "fin\" stays as is, but "a b\" becomes
// "a b\\".
TEST(Installation, EchappementNsis) {
  const std::pair<const char*, const char*> cas[] = {
      {"--minimise", "--minimise"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"/x", R"("/x")"},
      {"C:/dossier", R"("C:/dossier")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(a\b)", R"(a\b)"},
      {R"(a\\b)", R"(a\\b)"},
      {R"(fin\)", R"(fin\)"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(C:\Program Files\ORNIQ\)", R"("C:\Program Files\ORNIQ\\")"},
      {R"(a "b" c)", R"("a \"b\" c")"},
      {R"(")", R"(\")"},
      {"é", "é"},
  };
  for (auto [entree, attendu] : cas) EXPECT_EQ(echapper_nsis(entree), attendu) << entree;
}

// Every quote is doubled twice, because the result is placed inside the quoted LAUNCHAPPARGS value
// checked in LigneMsi. An argument starting with '-' and holding '=' keeps its key bare and wraps
// only what follows the first '='. For example, -x="a" gives -x= then "" + """" + a + """" + "".
// Anything else with a space is wrapped whole.
TEST(Installation, EchappementMsi) {
  const std::pair<const char*, const char*> cas[] = {
      {"--minimise", "--minimise"},
      {"", R"("""")"},
      {"a=b", "a=b"},
      {"a b", R"(""a b"")"},
      {R"(a"b)", R"(""a""""b"")"},
      {"-x=a b", R"(-x=""a b"")"},
      {"--cle=valeur avec=espace", R"(--cle=""valeur avec=espace"")"},
      {R"(-x="a")", R"(-x=""""""a"""""")"},
      {"-x a", R"(""-x a"")"},
      {"x=a b", R"(""x=a b"")"},
      {"/p a", R"(""/p a"")"},
  };
  for (auto [entree, attendu] : cas) EXPECT_EQ(echapper_msi(entree), attendu) << entree;
}

TEST(Installation, LigneNsis) {
  struct Cas {
    ModeInstallation mode;
    bool relancer;
    std::vector<std::string> coquille, installateur;
    const char* attendu;
  };
  // Passif adds /P and Silencieux adds /S. InterfaceBase adds no mode flag and no /R even with
  // relancer set. With relancer false, the /R /ARGS part and the shell arguments are dropped.
  // Installer arguments always come last and are not escaped, for example /D=x after the quoted
  // shell arguments.
  const Cas cas[] = {
      {ModeInstallation::Passif, true, {}, {}, "/P /UPDATE /R /ARGS"},
      {ModeInstallation::Passif, true, {"--minimise"}, {}, "/P /UPDATE /R /ARGS --minimise"},
      {ModeInstallation::Passif, true, {"a b", "/x", ""}, {"/D=x"}, R"(/P /UPDATE /R /ARGS "a b" "/x" "" /D=x)"},
      {ModeInstallation::Silencieux, true, {"--minimise"}, {}, "/S /UPDATE /R /ARGS --minimise"},
      {ModeInstallation::InterfaceBase, true, {"--minimise"}, {}, "/UPDATE /ARGS --minimise"},
      {ModeInstallation::Passif, false, {"--minimise"}, {"/X"}, "/P /UPDATE /X"},
  };
  for (const auto& c : cas) {
    auto l = ligne_nsis(R"(C:\Temp\ORNIQ-0.4.2-installer.exe)", c.mode, c.relancer, c.coquille, c.installateur);
    EXPECT_EQ(l.programme, R"(C:\Temp\ORNIQ-0.4.2-installer.exe)");
    EXPECT_EQ(l.parametres, c.attendu);
  }
}

TEST(Installation, LigneMsi) {
  const std::string paquet = R"(C:\Temp\ORNIQ-0.4.2-updater-aBc123\ORNIQ-0.4.2-installer.msi)";
  auto l = ligne_msi(paquet, ModeInstallation::Passif, true, {}, {}, std::string("C:\\Windows"));
  EXPECT_EQ(l.programme, R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(l.parametres, "/i " + paquet + R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  // Without a Windows directory the program is the bare msiexec.exe name. Installer arguments sit
  // before AUTOLAUNCHAPP, and the shell arguments are joined with spaces inside one quoted
  // LAUNCHAPPARGS value.
  l = ligne_msi(paquet, ModeInstallation::Passif, true, {"--minimise", "a b", ""}, {"/L*v x.log"}, std::nullopt);
  EXPECT_EQ(l.programme, "msiexec.exe");
  EXPECT_EQ(
      l.parametres,
      "/i " + paquet +
          R"( /passive /promptrestart /L*v x.log AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimise ""a b"" """"")");
  // With relancer false, neither AUTOLAUNCHAPP nor LAUNCHAPPARGS appears, even when shell
  // arguments are given.
  EXPECT_EQ(ligne_msi(paquet, ModeInstallation::Silencieux, false, {"--minimise"}, {}, std::nullopt).parametres,
            "/i " + paquet + " /quiet /promptrestart");
  EXPECT_EQ(ligne_msi(paquet, ModeInstallation::InterfaceBase, false, {}, {}, std::nullopt).parametres,
            "/i " + paquet + " /qb+ /promptrestart");
  // Un chemin avec une espace reste un seul argument pour msiexec.
  EXPECT_EQ(ligne_msi(R"(C:\Users\Jean Dupont\x.msi)", ModeInstallation::Passif, false, {}, {}, std::nullopt)
                .parametres,
            R"(/i "C:\Users\Jean Dupont\x.msi" /passive /promptrestart)");
}

TEST(Installation, NomsTemporaires) {
  EXPECT_EQ(prefixe_dossier("ORNIQ", "0.4.2"), "ORNIQ-0.4.2-updater-");
  EXPECT_EQ(nom_installateur("ORNIQ", "0.4.2", "exe"), "ORNIQ-0.4.2-installer.exe");
  EXPECT_EQ(nom_installateur("ORNIQ", "0.4.2", "deb"), "ORNIQ-0.4.2-installer.deb");
}

// Archive ZIP en mémoire : (nom, contenu) dans l'ordre.
std::vector<std::uint8_t> zip(const std::vector<std::pair<std::string, std::string>>& fichiers) {
  // The output buffer is fixed at 64 KiB. The test archives stay far below that, and the vector is
  // shrunk afterwards to the byte count libarchive reports in utilise.
  std::vector<std::uint8_t> tampon(1 << 16);
  size_t utilise = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, tampon.data(), tampon.size(), &utilise);
  for (const auto& [nom, contenu] : fichiers) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, nom.c_str());
    // A name ending in '/' becomes a directory entry, which is how the tests create subfolders.
    archive_entry_set_filetype(e, nom.ends_with("/") ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(contenu.size()));
    archive_write_header(a, e);
    archive_write_data(a, contenu.data(), contenu.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  tampon.resize(utilise);
  return tampon;
}

class Zip : public ::testing::Test {
 protected:
  void SetUp() override {
    dossier = racine / "extrait";
    fs::create_directory(dossier);
  }
  // temporaire is declared before racine, so it is built first and racine can be taken from its
  // path. dossier is only filled in SetUp.
  commun::DossierTemporaire temporaire{"majour-zip"};
  fs::path racine = temporaire.chemin(), dossier;
};

TEST_F(Zip, PremierInstallateurDuHaut) {
  auto z = zip({{"lisezmoi.txt", "x"},
                {"sous/", ""},
                {"sous/b.exe", "MZ"},
                {"a.EXE", "MZ"},
                {"ORNIQ.msi", "msi"},
                {"ORNIQ.exe", "MZ"}});
  // An archive built by the helper must itself be recognised as Zip before extraction is tested.
  ASSERT_EQ(genre_paquet(z).value(), GenrePaquet::Zip);
  auto r = extraire_zip(z, dossier.string());
  ASSERT_TRUE(r.has_value()) << r.error();
  // The installer found is the first top-level entry with a lowercase .msi or .exe name. Here,
  // a.EXE is skipped, sous/b.exe is nested, and ORNIQ.msi comes before ORNIQ.exe. The kind follows
  // the name, since the entry's content is not a real MSI header.
  EXPECT_EQ(r->first, (dossier / "ORNIQ.msi").string());
  EXPECT_EQ(r->second, GenrePaquet::Msi);
  EXPECT_TRUE(fs::exists(dossier / "sous" / "b.exe"));

  // The target is the same extrait directory, written as a string. A leading "./" still counts as
  // top level.
  r = extraire_zip(zip({{"./setup.exe", "MZ"}}), (racine).string() + "/extrait");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->second, GenrePaquet::Nsis);
}

TEST_F(Zip, SansInstallateurOuIllisible) {
  // The archive fails when it has no top-level entry with an installer name; a file named just
  // "exe" does not count.
  EXPECT_FALSE(extraire_zip(zip({{"a.txt", "x"}, {"d/", ""}, {"d/x.exe", "MZ"}, {"exe", ""}}), dossier.string()));
  auto tronquee = zip({{"x.exe", std::string(5000, 'M')}});
  // Cutting the archive to 40 bytes leaves only the start of the first entry, so extraction must
  // report failure instead of returning a partial file.
  tronquee.resize(40);
  EXPECT_FALSE(extraire_zip(tronquee, dossier.string()));
}

// An entry whose path climbs out of the target, directly or through a/../.., makes extraction
// fail. The checks on racine confirm that nothing was written above the target.
TEST_F(Zip, RienNEstEcritHorsDuDossier) {
  EXPECT_FALSE(extraire_zip(zip({{"../evade.exe", "MZ"}}), dossier.string()));
  EXPECT_FALSE(fs::exists(racine / "evade.exe"));
  EXPECT_FALSE(extraire_zip(zip({{"a/../../evade2.exe", "MZ"}}), dossier.string()));
  EXPECT_FALSE(fs::exists(racine / "evade2.exe"));
}

}  // namespace

namespace {

// Dossier temporaire du système remplacé le temps d'un test.
class Preparation : public Zip {
 protected:
  void SetUp() override {
    Zip::SetUp();
    // The previous TMPDIR is saved so TearDown can restore it, or unset it if it was absent, for
    // the tests that follow.
    if (const char* t = std::getenv("TMPDIR")) ancien_ = t;
    setenv("TMPDIR", dossier.c_str(), 1);
    m.version = "0.4.2";
    m.reglages.nom_application = "ORNIQ";
  }
  // TMPDIR is put back before Zip::TearDown, whose directory TMPDIR pointed into.
  void TearDown() override {
    if (ancien_)
      setenv("TMPDIR", ancien_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    Zip::TearDown();
  }
  std::vector<fs::path> contenu() {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(dossier)) v.push_back(e.path());
    return v;
  }
  // An empty optional means TMPDIR was unset before the test.
  std::optional<std::string> ancien_;
  MiseAJour m;
};

TEST_F(Preparation, NsisEtMsiEcritsSousLeursNoms) {
  const auto nsis = octets("MZ\x90\x00installateur");
  auto r = preparer_installateur_windows(nsis, GenrePaquet::Nsis, m, {"--minimise"}, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  fs::path d = r->dossier;
  EXPECT_EQ(d.parent_path(), dossier);
  ASSERT_TRUE(d.filename().string().starts_with("ORNIQ-0.4.2-updater-"));
  // The work directory name is the prefix followed by exactly six more characters.
  EXPECT_EQ(d.filename().string().size(), std::string("ORNIQ-0.4.2-updater-").size() + 6);
  fs::path exe = d / "ORNIQ-0.4.2-installer.exe";
  EXPECT_EQ(r->commande.programme, exe.string());
  EXPECT_EQ(r->commande.parametres, "/P /UPDATE /R /ARGS --minimise");
  std::ifstream f(exe, std::ios::binary);
  std::string lu((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(lu, std::string(nsis.begin(), nsis.end()));

  const auto msi = octets("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1reste");
  r = preparer_installateur_windows(msi, GenrePaquet::Msi, m, {}, std::string("C:\\Windows"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->commande.programme, R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(r->commande.parametres, "/i " + (fs::path(r->dossier) / "ORNIQ-0.4.2-installer.msi").string() +
                                        R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  // Neither call removes its work directory, so two entries remain under the redirected TMPDIR.
  EXPECT_EQ(contenu().size(), 2u);
}

TEST_F(Preparation, ArchiveExtraiteOuRienNeReste) {
  auto r = preparer_installateur_windows(zip({{"ORNIQ_0.4.2_x64-setup.exe", "MZ"}}), GenrePaquet::Zip, m, {},
                                         std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->genre, GenrePaquet::Nsis);
  EXPECT_EQ(r->commande.programme, (fs::path(r->dossier) / "ORNIQ_0.4.2_x64-setup.exe").string());
  // This directory is removed here so that the emptiness check at the end sees only what the
  // failing calls might leave behind.
  fs::remove_all(r->dossier);
  // Archive sans installateur : le dossier créé est retiré.
  EXPECT_FALSE(preparer_installateur_windows(zip({{"a.txt", "x"}}), GenrePaquet::Zip, m, {}, std::nullopt));
  // Une version qui n'en est pas une n'entre pas dans un nom de fichier.
  m.version = "../../x";
  // A version containing path separators is refused before anything is written, which is why the
  // directory is still empty afterwards.
  EXPECT_FALSE(preparer_installateur_windows(octets("MZ"), GenrePaquet::Nsis, m, {}, std::nullopt));
  EXPECT_TRUE(contenu().empty());
}

}  // namespace
