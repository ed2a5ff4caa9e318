// Sémantique de notre interface d'adresses ; la conformité au standard elle-même
// est vérifiée par le banc conformite_url sur les données WPT.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plateforme/web/url.hpp"

namespace {

using plateforme::Url;

Url lire(std::string_view texte) {
  auto u = Url::analyser(texte);
  if (!u) ADD_FAILURE() << "« " << texte << " » refusée : " << u.error();
  return u ? *u : Url{};
}

TEST(Url, LePortParDefautDuSchemaCompteCommeAucun) {
  struct Cas {
    const char* entree;
    std::optional<std::uint16_t> port;
    const char* texte;
  };
  const Cas cas[] = {
      {"https://acme.velmo.cloud:443/", std::nullopt, "https://acme.velmo.cloud/"},
      {"https://acme.velmo.cloud:0443/", std::nullopt, "https://acme.velmo.cloud/"},
      {"https://acme.velmo.cloud:/", std::nullopt, "https://acme.velmo.cloud/"},
      {"https://acme.velmo.cloud:80/", 80, "https://acme.velmo.cloud:80/"},
      {"http://acme.velmo.cloud:80/", std::nullopt, "http://acme.velmo.cloud/"},
      {"http://acme.velmo.cloud:443/", 443, "http://acme.velmo.cloud:443/"},
      {"wss://h:443", std::nullopt, "wss://h/"},
      {"ftp://h:21/", std::nullopt, "ftp://h/"},
      {"https://h:8443/", 8443, "https://h:8443/"},
      {"https://h:0/", 0, "https://h:0/"},
      {"https://h:65535/", 65535, "https://h:65535/"},
      // Un schéma sans port par défaut garde tout port donné.
      {"truc://h:443/", 443, "truc://h:443/"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.entree);
    Url u = lire(c.entree);
    EXPECT_EQ(u.port(), c.port);
    EXPECT_EQ(u.texte(), c.texte);
  }
}

TEST(Url, PortsRefuses) {
  for (const char* entree : {"https://h:65536/", "https://h:99999999999999999999/", "https://h:8a/",
                             "https://h:-1/", "https://h: 80/"}) {
    EXPECT_FALSE(Url::analyser(entree)) << entree;
  }
}

TEST(Url, HoteNulDistinctDeHoteVide) {
  EXPECT_EQ(lire("mailto:a@b.c").hote(), std::nullopt);
  EXPECT_EQ(lire("about:blank").hote(), std::nullopt);
  EXPECT_EQ(lire("truc:/chemin").hote(), std::nullopt);
  EXPECT_EQ(lire("file:///etc/hosts").hote(), std::optional<std::string>(""));
  EXPECT_EQ(lire("file://localhost/etc/hosts").hote(), std::optional<std::string>(""));
  EXPECT_EQ(lire("truc:///chemin").hote(), std::optional<std::string>(""));
  EXPECT_EQ(lire("truc://h/").hote(), std::optional<std::string>("h"));
  EXPECT_EQ(lire("https:///chemin").hote(), std::optional<std::string>("chemin"));
  EXPECT_FALSE(Url::analyser("https://"));
  EXPECT_FALSE(Url::analyser("https://u@/"));
}

TEST(Url, SchemaEtHoteEnMinusculesSelonLeSchema) {
  Url u = lire("HTTPS://ACME.Velmo.CLOUD/Chemin?Q#F");
  EXPECT_EQ(u.schema(), "https");
  EXPECT_EQ(u.hote(), std::optional<std::string>("acme.velmo.cloud"));
  EXPECT_EQ(u.texte(), "https://acme.velmo.cloud/Chemin?Q#F");
  // Hôte opaque d'un schéma non spécial : la casse est gardée.
  EXPECT_EQ(lire("Truc://ACME/").hote(), std::optional<std::string>("ACME"));
  EXPECT_EQ(lire("Truc://ACME/").schema(), "truc");
  // Point final gardé : le retirer est une règle de l'appelant.
  EXPECT_EQ(lire("https://acme.velmo.cloud./").hote(), std::optional<std::string>("acme.velmo.cloud."));
}

TEST(Url, HotesSerialises) {
  struct Cas {
    const char* entree;
    const char* hote;
  };
  const Cas cas[] = {
      {"https://0x7f.1/", "127.0.0.1"},
      {"https://2130706433/", "127.0.0.1"},
      {"https://0177.0.0.1./", "127.0.0.1"},
      {"https://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"https://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
      {"https://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"https://ÉTÉ.velmo.cloud/", "xn--t-9fab.velmo.cloud"},
      {"https://%41cme.velmo.cloud/", "acme.velmo.cloud"},
      {"https://xn--t-9fab.velmo.cloud/", "xn--t-9fab.velmo.cloud"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.entree);
    EXPECT_EQ(lire(c.entree).hote(), std::optional<std::string>(c.hote));
  }
  for (const char* refuse :
       {"https://256.0.0.1.2/", "https://1.2.3.4.5/", "https://a b/", "https://a%2Fb/", "https://[::1/",
        "https://[1::2::3]/", "https://a<b/", "https://0x100000000/", "https://xn--a.\xC3\x9F/"}) {
    EXPECT_FALSE(Url::analyser(refuse)) << refuse;
  }
}

TEST(Url, JointureDeReferencesRelatives) {
  Url base = lire("https://acme.velmo.cloud:8443/a/b/c?q#f");
  struct Cas {
    const char* relatif;
    const char* texte;
  };
  const Cas cas[] = {
      {"d", "https://acme.velmo.cloud:8443/a/b/d"},
      {"../d", "https://acme.velmo.cloud:8443/a/d"},
      {"../../../../d", "https://acme.velmo.cloud:8443/d"},
      {"/api/version", "https://acme.velmo.cloud:8443/api/version"},
      {"?x", "https://acme.velmo.cloud:8443/a/b/c?x"},
      {"#g", "https://acme.velmo.cloud:8443/a/b/c?q#g"},
      {"", "https://acme.velmo.cloud:8443/a/b/c?q"},
      {"//autre.velmo.cloud/x", "https://autre.velmo.cloud/x"},
      {"\\\\autre.velmo.cloud\\x", "https://autre.velmo.cloud/x"},
      {"http://ailleurs/", "http://ailleurs/"},
      {"https:d", "https://acme.velmo.cloud:8443/a/b/d"},
      {"./%2e/./d/.", "https://acme.velmo.cloud:8443/a/b/d/"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.relatif);
    auto j = base.joindre(c.relatif);
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ(j->texte(), c.texte);
    // joindre et analyser avec une base sont une seule et même opération.
    auto a = Url::analyser(c.relatif, &base);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, *j);
  }
  // La base n'est pas modifiée.
  EXPECT_EQ(base.texte(), "https://acme.velmo.cloud:8443/a/b/c?q#f");
}

TEST(Url, RelatifSansBaseUtilisable) {
  EXPECT_FALSE(Url::analyser("/api/version"));
  EXPECT_FALSE(Url::analyser("acme.velmo.cloud"));
  EXPECT_FALSE(Url::analyser(""));
  Url opaque = lire("mailto:a@b.c");
  EXPECT_FALSE(opaque.joindre("x"));
  auto fragment = opaque.joindre("#x");
  ASSERT_TRUE(fragment);
  EXPECT_EQ(fragment->texte(), "mailto:a@b.c#x");
}

TEST(Url, ComposantsDuNavigateur) {
  Url u = lire("https://moi:secret@Acme.velmo.cloud:8443/p/a%20b?x=1#frag");
  EXPECT_EQ(u.protocol(), "https:");
  EXPECT_EQ(u.username(), "moi");
  EXPECT_EQ(u.password(), "secret");
  EXPECT_EQ(u.host(), "acme.velmo.cloud:8443");
  EXPECT_EQ(u.hostname(), "acme.velmo.cloud");
  EXPECT_EQ(u.port_texte(), "8443");
  EXPECT_EQ(u.pathname(), "/p/a%20b");
  EXPECT_EQ(u.search(), "?x=1");
  EXPECT_EQ(u.hash(), "#frag");
  EXPECT_EQ(u.origin(), "https://acme.velmo.cloud:8443");
  // Requête et fragment vides existent mais ne se voient pas.
  Url vides = lire("https://h/?#");
  EXPECT_EQ(vides.texte(), "https://h/?#");
  EXPECT_EQ(vides.search(), "");
  EXPECT_EQ(vides.hash(), "");
  EXPECT_EQ(lire("file:///x").origin(), "null");
  EXPECT_EQ(lire("blob:https://h:1/x").origin(), "https://h:1");
}

TEST(Url, OctetsInvalidesRemplaces) {
  // Une entrée qui n'est pas de l'UTF-8 valide est lue comme le ferait le
  // décodeur du standard Encoding : chaque séquence fautive devient U+FFFD.
  EXPECT_EQ(lire("https://h/\xFF").texte(), "https://h/%EF%BF%BD");
  EXPECT_EQ(lire("https://h/\xE2\x82").texte(), "https://h/%EF%BF%BD");
  EXPECT_EQ(lire("https://h/\xE2\x82x").texte(), "https://h/%EF%BF%BDx");
  EXPECT_EQ(lire("https://h/\xC0\xAF").texte(), "https://h/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(lire("https://h/?\xED\xA0\x80").texte(), "https://h/?%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  // Dans l'hôte, U+FFFD est refusé par IDNA.
  EXPECT_FALSE(Url::analyser("https://a\xFF.b/"));
  EXPECT_FALSE(Url::analyser("https://a%FF.b/"));
}

TEST(Url, SerialisationRelue) {
  // La forme texte se relit à l'identique, y compris le « /. » qui protège
  // un chemin commençant par un segment vide quand il n'y a pas d'hôte.
  for (const char* entree : {"truc:/.//x", "truc:/a/..//x", "https://h/a b?c d#e f", "file:///C:/x/../..",
                             "truc://h:0/", "https://[::1]:1/"}) {
    Url u = lire(entree);
    Url relue = lire(u.texte());
    EXPECT_EQ(relue.texte(), u.texte()) << entree;
  }
  EXPECT_EQ(lire("truc:/a/..//x").texte(), "truc:/.//x");
  EXPECT_EQ(lire("truc:/a/..//x").pathname(), "//x");
}

TEST(Url, AnalysesConcurrentes) {
  // Les décisions de navigation arrivent de plusieurs fils : l'analyseur
  // (et son objet IDNA partagé) ne garde aucun état modifiable.
  std::vector<std::thread> fils;
  std::vector<int> echecs(4, 0);
  for (int i = 0; i < 4; ++i) {
    fils.emplace_back([i, &echecs] {
      for (int k = 0; k < 200; ++k) {
        auto u = Url::analyser("https://été-" + std::to_string(k) + ".velmo.cloud/x");
        if (!u || u->hote()->rfind("xn--", 0) != 0) ++echecs[static_cast<std::size_t>(i)];
      }
    });
  }
  for (auto& f : fils) f.join();
  EXPECT_EQ(echecs, std::vector<int>(4, 0));
}

}  // namespace
