/*
 * Checks how Windows installer command lines are built. echapper_nsis and echapper_msi quote
 * single arguments. ligne_nsis and ligne_msi assemble the program and the parameter string from an
 * installation mode, a relaunch flag, the shell's arguments and extra installer arguments. In the
 * line tests the shell arguments appear escaped by the matching function, so these quoting rules
 * decide what the relaunched program receives.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plateforme/majour/windows/installateurs.hpp"

namespace {

using namespace plateforme::majour;

// Quotes are added only around an empty argument or one that holds a space, tab or slash. An inner
// quote is escaped with a backslash and the backslashes just before it are doubled, so a\"b
// becomes a\\\"b. A trailing backslash is doubled only when a closing quote follows it.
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

// Every quote is written doubled, so a wrapping quote appears as "" and an inner quote as """". An
// argument that starts with '-' and has no space before its '=' keeps its key and gets only the
// value wrapped, as in -x=""a b"". Any other argument with a space is wrapped whole, and one
// without a space or quote passes unchanged.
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

// Passif puts /P and Silencieux puts /S before /UPDATE. When relaunching, /R and /ARGS with the
// escaped shell arguments follow, except that InterfaceBase keeps /ARGS but drops /R. Without
// relaunch the shell arguments are dropped, and installer arguments come last in each case.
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

// msiexec comes from System32 under the given Windows folder, or by bare name when none is given.
// The modes map to /passive, /quiet and /qb+, and installer arguments follow /promptrestart.
// Relaunch adds AUTOLAUNCHAPP=True and LAUNCHAPPARGS holding the shell arguments, each escaped by
// echapper_msi and joined by spaces.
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

}  // namespace
