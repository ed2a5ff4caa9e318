// Trames entre le programme et son processus réseau : aller-retour exact,
// refus de toute charge tronquée, allongée ou d'une autre version.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plateforme/web/protocole_reseau.hpp"

namespace {

namespace liaison = plateforme::web::liaison_reseau;
namespace http = plateforme::http;
using namespace std::chrono_literals;

liaison::DemandeSaut demande_pleine() {
  liaison::DemandeSaut d;
  d.url = "https://acme.velmo.cloud/api/version?x=é";
  d.https_seul = true;
  d.mandataire = "";
  d.entetes = {{"Accept", "application/json"}, {"X-Vide", ""}};
  d.user_agent = "ORNIQ/1";
  d.delai = 4321ms;
  d.debit_minimal = http::DebitMinimal{512, 30s};
  d.taille_max = 1ull << 40;
  d.corps_des_succes_seuls = true;
  return d;
}

TEST(ProtocoleReseau, DemandeAllerRetour) {
  for (const auto& d : {demande_pleine(), liaison::DemandeSaut{}}) {
    auto lu = liaison::decoder_demande(liaison::encoder(d));
    ASSERT_TRUE(lu);
    EXPECT_EQ(lu->url, d.url);
    EXPECT_EQ(lu->https_seul, d.https_seul);
    EXPECT_EQ(lu->mandataire, d.mandataire);
    EXPECT_EQ(lu->entetes, d.entetes);
    EXPECT_EQ(lu->user_agent, d.user_agent);
    EXPECT_EQ(lu->delai, d.delai);
    EXPECT_EQ(lu->debit_minimal.has_value(), d.debit_minimal.has_value());
    if (d.debit_minimal) {
      EXPECT_EQ(lu->debit_minimal->octets_par_seconde, d.debit_minimal->octets_par_seconde);
      EXPECT_EQ(lu->debit_minimal->duree, d.debit_minimal->duree);
    }
    EXPECT_EQ(lu->taille_max, d.taille_max);
    EXPECT_EQ(lu->corps_des_succes_seuls, d.corps_des_succes_seuls);
  }
}

TEST(ProtocoleReseau, FinAllerRetour) {
  liaison::FinSaut f;
  f.issue = liaison::Issue::Redirection;
  f.statut = 308;
  f.entetes = {{"Location", "/ailleurs"}};
  f.corps_refuse = true;
  f.genre = http::GenreErreur::Connexion;
  f.texte = "certificat non reconnu";
  auto lu = liaison::decoder_fin(liaison::encoder(f));
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->issue, f.issue);
  EXPECT_EQ(lu->statut, f.statut);
  EXPECT_EQ(lu->entetes, f.entetes);
  EXPECT_EQ(lu->corps_refuse, f.corps_refuse);
  EXPECT_EQ(lu->genre, f.genre);
  EXPECT_EQ(lu->texte, f.texte);
}

TEST(ProtocoleReseau, ChargesRefusees) {
  const std::string demande = liaison::encoder(demande_pleine());
  for (std::size_t n = 0; n < demande.size(); ++n)
    EXPECT_FALSE(liaison::decoder_demande(demande.substr(0, n))) << "tronquée à " << n;
  EXPECT_FALSE(liaison::decoder_demande(demande + "x"));
  // Autre version : refusée avant d'être lue.
  std::string autre = demande;
  autre[0] = static_cast<char>(liaison::VERSION_PROTOCOLE + 1);
  EXPECT_FALSE(liaison::decoder_demande(autre));

  const std::string fin = liaison::encoder(liaison::FinSaut{});
  for (std::size_t n = 0; n < fin.size(); ++n) EXPECT_FALSE(liaison::decoder_fin(fin.substr(0, n)));
  std::string issue_inconnue = fin;
  issue_inconnue[0] = 9;
  EXPECT_FALSE(liaison::decoder_fin(issue_inconnue));
  // Un nombre d'en-têtes énorme ne réserve rien : refusé d'après la taille.
  std::string enorme = fin;
  for (int i = 9; i < 17; ++i) enorme[static_cast<std::size_t>(i)] = '\x7f';
  EXPECT_FALSE(liaison::decoder_fin(enorme));
}

TEST(ProtocoleReseau, TramesSurUneSocket) {
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  ASSERT_TRUE(liaison::ecrire_trame(p[0], liaison::GenreTrame::Corps, std::string(70000, 'z')));
  auto t = liaison::lire_trame(p[1]);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->genre, liaison::GenreTrame::Corps);
  EXPECT_EQ(t->charge, std::string(70000, 'z'));
  // Rien à lire : l'échéance passe.
  auto rien = liaison::lire_trame(p[1], std::chrono::steady_clock::now() + 50ms);
  ASSERT_FALSE(rien);
  EXPECT_EQ(rien.error(), liaison::EchecLecture::Delai);
  // Longueur annoncée au-delà de la borne, genre inconnu.
  for (std::string_view brut : {std::string_view("C\xff\xff\xff\x7f", 5), std::string_view("Q\0\0\0\0", 5)}) {
    ASSERT_EQ(write(p[0], brut.data(), brut.size()), static_cast<ssize_t>(brut.size()));
    auto r = liaison::lire_trame(p[1]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), liaison::EchecLecture::Invalide);
  }
  // Trame coupée par la fin du pair : invalide ; fin propre entre deux trames : fin.
  ASSERT_EQ(write(p[0], "F\x10\0\0\0abc", 8), 8);
  close(p[0]);
  auto coupee = liaison::lire_trame(p[1]);
  ASSERT_FALSE(coupee);
  EXPECT_EQ(coupee.error(), liaison::EchecLecture::Invalide);
  auto fin = liaison::lire_trame(p[1]);
  ASSERT_FALSE(fin);
  EXPECT_EQ(fin.error(), liaison::EchecLecture::Fin);
  close(p[1]);
}

}  // namespace
