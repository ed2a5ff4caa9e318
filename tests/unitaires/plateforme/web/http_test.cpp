// Règles du client HTTP : mandataire donné à libcurl, redirections suivies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plateforme/web/http.hpp"

namespace {

namespace http = plateforme::http;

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

}  // namespace
