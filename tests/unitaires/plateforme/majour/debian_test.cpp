// Version propre d'un paquet Debian : champ du contrôle, puis vrais paquets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commun/dossier_temporaire.hpp"
#include "plateforme/majour/debian.hpp"

namespace {

namespace fs = std::filesystem;
namespace mj = plateforme::majour;

TEST(ControleDebian, ChampVersion) {
  const std::pair<const char*, const char*> bons[] = {
      {"Package: orniq\nVersion: 0.4.2\nArchitecture: amd64\n", "0.4.2"},
      {"Package: orniq\nversion:\t0.4.2 \r\n", "0.4.2"},
      {"Package: orniq\nDescription: x\n Version: 9.9.9\nVersion: 1:0.4.2-1\n", "1:0.4.2-1"},
  };
  for (const auto& [controle, version] : bons) {
    auto v = mj::version_du_controle(controle);
    ASSERT_TRUE(v.has_value()) << controle;
    EXPECT_EQ(*v, version);
  }
  // Sans champ, champ vide, champ hors du premier paragraphe, ligne illisible.
  for (const char* mauvais : {"Package: orniq\n", "Package: orniq\nVersion:  \n",
                              "Package: orniq\n\nVersion: 0.4.2\n", "Package orniq\nVersion: 0.4.2\n", ""}) {
    EXPECT_FALSE(mj::version_du_controle(mauvais).has_value()) << mauvais;
  }
}

// Version du paquet (champ Version du control) face à celle du manifeste :
// la révision Debian et l'époque n'entrent pas dans la comparaison, tout
// autre écart est refusé, dans un sens comme dans l'autre.
TEST(ControleDebian, VersionAmontFaceAuManifeste) {
  struct Cas {
    const char* paquet;
    const char* manifeste;
    bool accepte;
  };
  const Cas cas[] = {
      {"0.4.2-1", "0.4.2", true},  // ce que cpack écrit
      {"0.4.2-2", "0.4.2", true},
      {"0.4.2", "0.4.2", true},  // paquet natif
      {"1:0.4.2-1", "0.4.2", true},
      {"0:0.4.2", "0.4.2", true},
      {"0.4.2-beta.1-1", "0.4.2-beta.1", true},  // le dernier tiret sépare la révision
      {"0.4.1+build.2-1", "0.4.1+build.2", true},
      {"0.4.2-1", "0.4.3", false},  // ancien paquet sous une version plus grande
      {"0.4.1-1", "0.4.2", false},
      {"1:0.4.1-1", "0.4.2", false},  // une époque ne rend pas un ancien paquet neuf
      {"0.4.3-1", "0.4.2", false},
      {"0.4.2-1", "0.4.2-1", false},  // la révision n'est pas une version du manifeste
      {"0.4.2", "0.4.2-1", false},
      {"0.4.2-beta.1", "0.4.2-beta.1", false},  // « beta.1 » est ici une révision
      {"0.4.20-1", "0.4.2", false},
      {"0.4.2-", "0.4.2", false},  // révision vide
      {"-1", "", false},
      {"a:0.4.2-1", "0.4.2", false},  // époque illisible
      {":0.4.2-1", "0.4.2", false},
      {"1:", "", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.paquet) + " / " + c.manifeste);
    auto r = mj::verifier_version_paquet(c.paquet, c.manifeste);
    EXPECT_EQ(r.has_value(), c.accepte) << (r ? "" : r.error());
  }
  EXPECT_EQ(mj::verifier_version_paquet("0.4.2-1", "0.4.3").error(),
            "le paquet est en version 0.4.2-1, pas 0.4.3");
}

// Vrais paquets faits avec dpkg-deb, une compression du membre control par cas.
TEST(ControleDebian, VersionDuPaquet) {
  if (std::system("command -v dpkg-deb >/dev/null 2>&1") != 0) GTEST_SKIP() << "dpkg-deb absent";
  const commun::DossierTemporaire temporaire("controle-deb");
  const fs::path& d = temporaire.chemin();
  fs::create_directories(d / "racine/DEBIAN");
  fs::create_directories(d / "racine/usr/share/orniq");
  std::ofstream(d / "racine/usr/share/orniq/f") << "contenu";
  for (const char* compression : {"gzip", "xz", "zstd", "none"}) {
    SCOPED_TRACE(compression);
    std::ofstream(d / "racine/DEBIAN/control")
        << "Package: orniq\nVersion: 0.4.2\nArchitecture: all\nMaintainer: x <x@x>\nDescription: essai\n";
    const fs::path deb = d / (std::string(compression) + ".deb");
    const std::string cmd = std::string("dpkg-deb --root-owner-group -Z") + compression + " --build " +
                            (d / "racine").string() + " " + deb.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto v = mj::version_du_paquet_debian(deb.string());
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(*v, "0.4.2");
  }
  // Ce qui n'est pas un .deb : un ar sans membre control, un fichier quelconque.
  std::ofstream(d / "faux.deb") << "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
  EXPECT_FALSE(mj::version_du_paquet_debian((d / "faux.deb").string()).has_value());
  std::ofstream(d / "texte.deb") << "rien";
  EXPECT_FALSE(mj::version_du_paquet_debian((d / "texte.deb").string()).has_value());
  EXPECT_FALSE(mj::version_du_paquet_debian((d / "absent.deb").string()).has_value());
}

}  // namespace
