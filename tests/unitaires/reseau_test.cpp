// Règles du client HTTP et du service de mise à jour : mandataire donné à
// libcurl, redirections suivies, bornes des textes reçus, version propre d'un
// paquet Debian, réservoir de tâches borné.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "plateforme/majour/debian.hpp"
#include "plateforme/majour/manifeste.hpp"
#include "plateforme/noyau/taches.hpp"
#include "plateforme/web/http.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = plateforme::http;
namespace mj = plateforme::majour;

TEST(Mandataire, ReponsesDuResolveurVersLibcurl) {
  struct Cas {
    std::vector<std::string> reponses;
    std::string attendu;
  };
  const Cas cas[] = {
      {{"direct://"}, ""},
      {{}, ""},
      {{"http://mandataire:3128"}, "http://mandataire:3128"},
      {{"HTTP://mandataire:3128"}, "http://mandataire:3128"},
      {{"https://mandataire:443"}, "https://mandataire:443"},
      // SOCKS de GIO : les noms sont résolus par le mandataire.
      {{"socks://s:1080"}, "socks5h://s:1080"},
      {{"socks5://s:1080"}, "socks5h://s:1080"},
      {{"socks4a://s:1080"}, "socks4a://s:1080"},
      {{"socks4://s:1080"}, "socks4://s:1080"},
      // Première réponse employable, dans l'ordre du résolveur.
      {{"ftp://x:21", "http://m:8080", "direct://"}, "http://m:8080"},
      {{"direct://", "http://m:8080"}, ""},
      {{"http://"}, ""},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(http::mandataire_pour_curl(c.reponses), c.attendu) << (c.reponses.empty() ? "" : c.reponses[0]);
  }
}

TEST(Redirection, SuivieSeulementEnHttps) {
  const std::pair<const char*, bool> cas[] = {
      {"https://autre.velmo.cloud/api/version", true},
      {"HTTPS://a.velmo.cloud/", true},
      {"http://autre.velmo.cloud/api/version", false},
      {"ftp://a/", false},
      {"file:///etc/passwd", false},
      {"smb://a/b", false},
      {"httpsx://a/", false},
      {"", false},
  };
  for (const auto& [cible, suivie] : cas) EXPECT_EQ(http::redirection_suivie(cible), suivie) << cible;
}

TEST(Manifeste, TexteDeVersionBorne) {
  auto manifeste = [](const std::string& version) {
    return R"({"version":")" + version + R"(","url":"https://update.velmo.cloud/p.deb","signature":"s"})";
  };
  const std::string base = "1.0.0+";
  const std::string juste = base + std::string(mj::LONGUEUR_MAX_VERSION - base.size(), 'a');
  EXPECT_TRUE(mj::lire_manifeste(manifeste(juste)).has_value());
  // Les « v » de tête ne comptent pas : c'est le texte canonique qui est borné.
  EXPECT_TRUE(mj::lire_manifeste(manifeste("vvv" + juste)).has_value());
  auto trop = mj::lire_manifeste(manifeste(juste + "a"));
  ASSERT_FALSE(trop.has_value());
  EXPECT_FALSE(trop.error().pas_json);  // manifeste illisible, pas réponse non JSON
  EXPECT_FALSE(mj::lire_manifeste(manifeste("1.0.0-" + std::string(10000, 'x'))).has_value());
}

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
  std::string modele = (fs::temp_directory_path() / "controle-deb-XXXXXX").string();
  ASSERT_NE(mkdtemp(modele.data()), nullptr);
  const fs::path d = modele;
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
  fs::remove_all(d);
}

// Au plus la borne de tâches en même temps, les autres attendent et passent toutes.
TEST(ReservoirTaches, BorneLeNombreDeFils) {
  constexpr int TACHES = 40;
  constexpr std::size_t BORNE = 4;
  std::mutex m;
  std::condition_variable cv;
  int en_cours = 0, max_en_cours = 0, finies = 0;
  bool ouvert = false;
  {
    plateforme::ReservoirTaches reservoir(BORNE);
    for (int i = 0; i < TACHES; ++i) {
      reservoir.soumettre([&] {
        std::unique_lock<std::mutex> g(m);
        max_en_cours = std::max(max_en_cours, ++en_cours);
        cv.notify_all();
        cv.wait(g, [&] { return ouvert; });
        --en_cours;
        ++finies;
        cv.notify_all();
      });
    }
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return en_cours == static_cast<int>(BORNE); });
    EXPECT_EQ(max_en_cours, static_cast<int>(BORNE));
    ouvert = true;
    cv.notify_all();
    cv.wait(g, [&] { return finies == TACHES; });
  }
  EXPECT_EQ(max_en_cours, static_cast<int>(BORNE));
}

}  // namespace
