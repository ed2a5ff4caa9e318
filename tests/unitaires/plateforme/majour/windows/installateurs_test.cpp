#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plateforme/majour/paquet.hpp"
#include "plateforme/majour/windows/installateurs.hpp"

namespace {

using namespace plateforme::majour;

std::vector<std::uint8_t> octets(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Installation, GenreDuPaquetParSesPremiersOctets) {
  struct Cas {
    std::string debut;
    std::optional<GenrePaquet> genre;
  };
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
    if (g && c.genre) {
      EXPECT_EQ(*g, *c.genre) << c.debut;
    }
  }
}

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
  l = ligne_msi(paquet, ModeInstallation::Passif, true, {"--minimise", "a b", ""}, {"/L*v x.log"}, std::nullopt);
  EXPECT_EQ(l.programme, "msiexec.exe");
  EXPECT_EQ(
      l.parametres,
      "/i " + paquet +
          R"( /passive /promptrestart /L*v x.log AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimise ""a b"" """"")");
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

}  // namespace
