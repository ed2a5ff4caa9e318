// Le client HTTP et son processus réseau, contre un petit serveur HTTP local
// en clair (le premier saut peut être en http) : corps en morceaux, arrêts
// demandés par le programme, processus réseau qui ne laisse rien derrière.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "plateforme/web/http.hpp"

namespace {

namespace http = plateforme::http;
using namespace std::chrono_literals;

// Serveur d'une seule connexion : lit la requête jusqu'à la ligne vide et
// passe la socket au scénario.
class Serveur {
 public:
  explicit Serveur(std::function<void(int)> scenario) {
    ecoute_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(ecoute_, 4);
    socklen_t l = sizeof a;
    getsockname(ecoute_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    fil_ = std::thread([this, scenario = std::move(scenario)] {
      const int c = accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string requete;
      char t[1024];
      while (requete.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, t, sizeof t);
        if (n <= 0) break;
        requete.append(t, static_cast<std::size_t>(n));
      }
      scenario(c);
      close(c);
    });
  }
  ~Serveur() {
    shutdown(ecoute_, SHUT_RDWR);
    fil_.join();
    close(ecoute_);
  }
  std::string url(std::string_view chemin = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(chemin);
  }

 private:
  int ecoute_ = -1;
  int port_ = 0;
  std::thread fil_;
};

void envoyer(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Aucun processus réseau ne reste après une requête, quelle qu'en soit
// l'issue.
bool aucun_enfant() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

http::Requete requete(std::string url) {
  http::Requete r;
  r.url = std::move(url);
  r.delai_total = 20s;
  return r;
}

TEST(ClientHttp, CorpsEnMorceauxEntetesEtStatut) {
  std::string corps;
  for (int i = 0; i < 20000; ++i) corps += "ligne " + std::to_string(i) + "\n";
  Serveur s([&](int c) {
    envoyer(c,
            "HTTP/1.1 203 Non-Authoritative\r\nContent-Type: text/plain; charset=utf-8\r\nX-Essai:  a b \r\n"
            "Content-Length: " +
                std::to_string(corps.size()) + "\r\nConnection: close\r\n\r\n");
    envoyer(c, corps);
  });
  auto r = http::get(requete(s.url()));
  ASSERT_TRUE(r) << r.error().texte;
  EXPECT_EQ(r->statut, 203);
  EXPECT_EQ(r->type_contenu, "text/plain; charset=utf-8");
  EXPECT_EQ(r->entete("x-essai"), "a b");
  EXPECT_EQ(r->corps, corps);

  std::string recu;
  int morceaux = 0;
  Serveur s2([&](int c) {
    envoyer(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(corps.size()) + "\r\n\r\n" + corps);
  });
  auto q = requete(s2.url());
  q.recepteur = [&](std::span<const char> m) {
    recu.append(m.data(), m.size());
    ++morceaux;
    return true;
  };
  auto r2 = http::get(q);
  ASSERT_TRUE(r2) << r2.error().texte;
  EXPECT_TRUE(r2->corps.empty());
  EXPECT_EQ(recu, corps);
  EXPECT_GT(morceaux, 1);
  EXPECT_TRUE(aucun_enfant());
}

// Arrêts décidés en cours de transfert, alors que le serveur continue
// d'envoyer : l'appel rend la main tout de suite et le processus réseau est
// tué, pas laissé à finir son transfert.
TEST(ClientHttp, ArretsEnCoursDeTransfert) {
  struct Cas {
    const char* nom;
    std::function<void(http::Requete&)> regler;
    http::GenreErreur attendu;
  };
  const Cas cas[] = {
      {"récepteur qui refuse",
       [](http::Requete& r) { r.recepteur = [](std::span<const char>) { return false; }; },
       http::GenreErreur::Autre},
      {"borne du corps", [](http::Requete& r) { r.taille_max = 1000; }, http::GenreErreur::CorpsTropGrand},
      {"délai total", [](http::Requete& r) { r.delai_total = 1500ms; }, http::GenreErreur::DelaiDepasse},
  };
  for (const auto& c : cas) {
    std::atomic<bool> fini{false};
    Serveur s([&](int fd) {
      envoyer(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
      const std::string bloc(4096, 'x');
      // Un goutte-à-goutte sans fin, jusqu'à la fermeture par le client.
      for (int i = 0; i < 600 && !fini; ++i) {
        if (send(fd, bloc.data(), bloc.size(), MSG_NOSIGNAL) <= 0) break;
        std::this_thread::sleep_for(20ms);
      }
    });
    auto q = requete(s.url());
    c.regler(q);
    auto r = http::get(q);
    fini = true;
    ASSERT_FALSE(r) << c.nom;
    EXPECT_EQ(r.error().genre, c.attendu) << c.nom << " : " << r.error().texte;
    EXPECT_TRUE(aucun_enfant()) << c.nom;
  }
}

TEST(ClientHttp, RedirectionHorsHttpsRenduePuisServeurMuet) {
  Serveur s([](int c) {
    envoyer(c, "HTTP/1.1 302 Found\r\nLocation: http://ailleurs.invalid/\r\nContent-Length: 0\r\n\r\n");
  });
  auto r = http::get(requete(s.url()));
  ASSERT_TRUE(r) << r.error().texte;
  EXPECT_EQ(r->statut, 302);
  EXPECT_EQ(r->entete("Location"), "http://ailleurs.invalid/");

  // Fermeture avant toute réponse : une erreur, pas une réponse vide.
  Serveur muet([](int) {});
  auto r2 = http::get(requete(muet.url()));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().genre, http::GenreErreur::Autre) << r2.error().texte;
  EXPECT_TRUE(aucun_enfant());
}

}  // namespace
