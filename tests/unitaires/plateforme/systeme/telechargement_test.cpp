/*
 * Tests the download helpers. nom_sur turns a proposed name into a flat, bounded file name, and
 * nom_libre picks a free variant through a caller-supplied predicate. publier moves a temporary to
 * a free name without replacing anything, and reserve maps a byte count to a smaller one. The
 * temporary-name pattern and nettoyer_temporaires decide which leftovers may be deleted. Results
 * on disk are checked with lstat, so links are never followed.
 */
#include "plateforme/systeme/telechargement.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "commun/dossier_temporaire.hpp"

namespace {

namespace tl = plateforme::telechargement;

// Both kinds of path separator become "_", then leading dots are stripped, so "../../.bashrc"
// turns into ".._.._.bashrc" and then "_.._.bashrc". Trailing dots and spaces go too: "fin. ."
// gives "fin". Control characters and invalid bytes are dropped. A name left empty becomes
// NOM_PAR_DEFAUT.
TEST(Telechargement, NomSur) {
  struct Cas {
    std::string propose, attendu;
  };
  const Cas cas[] = {
      {"rapport.csv", "rapport.csv"},
      {"../../.bashrc", "_.._.bashrc"},
      {"/etc/passwd", "_etc_passwd"},
      {"..\\..\\boot.ini", "_.._boot.ini"},
      {".profile", "profile"},
      {"...", std::string(tl::NOM_PAR_DEFAUT)},
      {"", std::string(tl::NOM_PAR_DEFAUT)},
      {" . ", std::string(tl::NOM_PAR_DEFAUT)},
      {"a\nb\rc\td\x7F"
       "e",
       "abcde"},
      {"facture\xE2\x80\xAE"
       "fdp.sh",
       "facture\xE2\x80\xAE"
       "fdp.sh"},
      {"\xC2\x85x\xC2\x9B.txt", "x.txt"},
      {"\xFF\xFEmal.txt", "mal.txt"},
      {"Ã©tÃ©.txt", "Ã©tÃ©.txt"},
      {"fin. .", "fin"},
  };
  for (const auto& c : cas) EXPECT_EQ(tl::nom_sur(c.propose), c.attendu) << c.propose;
}

// Names are cut to at most 200 bytes while keeping the extension. 150 two-byte characters plus
// ".pdf" are shortened in the stem on a character boundary, and 300 plain bytes come out at
// exactly 200.
TEST(Telechargement, NomSurBorneEtGardeLExtension) {
  std::string long_nom;
  for (int i = 0; i < 150; ++i) long_nom += "\xC3\xA9";  // 300 octets
  std::string n = tl::nom_sur(long_nom + ".pdf");
  EXPECT_LE(n.size(), 200u);
  EXPECT_TRUE(n.ends_with("\xC3\xA9.pdf")) << n;  // jamais un caractère coupé
  EXPECT_EQ(tl::nom_sur(std::string(300, 'a')).size(), 200u);
}

// A taken name gets " (n)" before its last extension, and the first free n wins, so a gap at (1)
// is reused. A name that starts with a dot has no extension. When every candidate is taken, the
// search gives up with an error.
TEST(Telechargement, NomLibre) {
  struct Cas {
    std::string nom;
    std::set<std::string> pris;
    std::string attendu;
  };
  const Cas cas[] = {
      {"rapport.csv", {}, "rapport.csv"},
      {"rapport.csv", {"rapport.csv"}, "rapport (1).csv"},
      {"rapport.csv", {"rapport.csv", "rapport (1).csv", "rapport (2).csv"}, "rapport (3).csv"},
      {"rapport.csv", {"rapport.csv", "rapport (2).csv"}, "rapport (1).csv"},
      {"LISEZMOI", {"LISEZMOI"}, "LISEZMOI (1)"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {".cache", {".cache"}, ".cache (1)"},
  };
  for (const auto& c : cas) {
    auto r = tl::nom_libre(c.nom, [&](const std::string& n) { return c.pris.contains(n); });
    ASSERT_TRUE(r) << c.nom;
    EXPECT_EQ(*r, c.attendu) << c.nom;
  }
  EXPECT_FALSE(tl::nom_libre("x", [](const std::string&) { return true; }));
}

// 64 MiB gives a twentieth, 3355443 bytes after integer division. 1 TiB is held to 1 GiB rather
// than its twentieth of about 51 GiB. Zero gives zero.
TEST(Telechargement, Reserve) {
  constexpr std::uint64_t MIO = 1 << 20;
  EXPECT_EQ(tl::reserve(64 * MIO), 64 * MIO / 20);
  EXPECT_EQ(tl::reserve(std::uint64_t{1} << 40), std::uint64_t{1} << 30);
  EXPECT_EQ(tl::reserve(0), 0u);
}

std::string lire(const std::string& chemin) {
  std::ifstream f(chemin);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The dangling symlink makes "rapport (1).csv" a taken name even though its target is missing. The
// two publications therefore land on (2) and (3), and each moves its temporary away. The missing
// "ailleurs" afterwards shows the link was never written through.
TEST(Telechargement, PublierNeRemplaceJamais) {
  commun::DossierTemporaire d;
  std::ofstream(d / "rapport.csv") << "a moi";
  // Un lien symbolique pendant vers ailleurs est un nom pris, lui aussi.
  ASSERT_EQ(symlink((d / "ailleurs").c_str(), (d / "rapport (1).csv").c_str()), 0);
  std::ofstream(d / ".tmp1") << "premier";
  std::ofstream(d / ".tmp2") << "second";
  auto r1 = tl::publier(d / ".tmp1", d.chemin().string(), "rapport.csv");
  auto r2 = tl::publier(d / ".tmp2", d.chemin().string(), "rapport.csv");
  ASSERT_TRUE(r1) << r1.error();
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(*r1, "rapport (2).csv");
  EXPECT_EQ(*r2, "rapport (3).csv");
  EXPECT_EQ(lire(d / "rapport.csv"), "a moi");
  EXPECT_EQ(lire(d / "rapport (2).csv"), "premier");
  EXPECT_EQ(lire(d / "rapport (3).csv"), "second");
  struct stat st;
  EXPECT_NE(lstat((d / ".tmp1").c_str(), &st), 0);
  EXPECT_NE(lstat((d / "ailleurs").c_str(), &st), 0);
  // Un temporaire disparu : une erreur, rien de créé.
  EXPECT_FALSE(tl::publier(d / ".absent", d.chemin().string(), "autre.txt"));
  EXPECT_NE(lstat((d / "autre.txt").c_str(), &st), 0);
}

// Only the exact form from nom_temporaire matches. That form is a leading dot, lowercase hex
// digits in the hyphenated layout with every digit present, and ".part" with nothing after it.
TEST(Telechargement, MotifDesTemporaires) {
  const std::string uuid = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  EXPECT_TRUE(tl::est_temporaire(tl::nom_temporaire(uuid)));
  for (const std::string& nom : std::vector<std::string>{
           ".orniq-" + uuid + ".part.swp", "orniq-" + uuid + ".part", ".orniq-" + uuid,
           ".orniq-0F8E2C1A-3B4D-4E5F-8A9B-0C1D2E3F4A5B.part", ".orniq-0f8e2c1a_3b4d-4e5f-8a9b-0c1d2e3f4a5b.part",
           ".orniq-0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5.part", ".orniq-.part", "rapport.csv"})
    EXPECT_FALSE(tl::est_temporaire(nom)) << nom;
}

// All candidates except vivant get an old modification time. Only the aged, singly linked regular
// temporary may be removed. The fresh temporary stays, and so do one with a second hard link, a
// symlink or directory bearing a temporary name, and user files with other names.
TEST(Telechargement, NettoyerNeTouchePasAuxFichiersDeLUtilisateur) {
  commun::DossierTemporaire d;
  auto temporaire = [&](char c) {
    return tl::nom_temporaire(std::string(8, c) + "-aaaa-aaaa-aaaa-aaaaaaaaaaaa");
  };
  auto vieillir = [&](const std::string& nom) {
    struct timespec t[2] = {{0, 0}, {1000000, 0}};
    // AT_SYMLINK_NOFOLLOW ages the symlink itself, not rapport.csv behind it.
    ASSERT_EQ(utimensat(AT_FDCWD, (d / nom).c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << nom;
  };
  const std::string reste = temporaire('a'), vivant = temporaire('b'), lie = temporaire('c'),
                    symbolique = temporaire('d'), dossier = temporaire('e');
  for (const auto& n : {reste, vivant, lie, std::string("rapport.csv"), std::string(".rapport.csv.part")})
    std::ofstream(d / n) << "x";
  ASSERT_EQ(link((d / lie).c_str(), (d / "lien-dur").c_str()), 0);
  ASSERT_EQ(symlink((d / "rapport.csv").c_str(), (d / symbolique).c_str()), 0);
  ASSERT_EQ(mkdir((d / dossier).c_str(), 0700), 0);
  for (const auto& n :
       {reste, lie, symbolique, dossier, std::string("rapport.csv"), std::string(".rapport.csv.part")})
    vieillir(n);
  tl::nettoyer_temporaires(d.chemin().string(), std::chrono::minutes(10));
  struct stat st;
  EXPECT_NE(lstat((d / reste).c_str(), &st), 0) << "reste d'un programme tué";
  for (const auto& n :
       {vivant, lie, symbolique, dossier, std::string("rapport.csv"), std::string(".rapport.csv.part")})
    EXPECT_EQ(lstat((d / n).c_str(), &st), 0) << n;
}

}  // namespace
