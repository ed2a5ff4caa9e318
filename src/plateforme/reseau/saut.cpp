// Un saut sur libcurl : une poignée « easy » par saut, aucune connexion
// réutilisée. Le processus ne vit que le temps d'une requête du programme :
// le magasin de certificats racines est lu une fois pour lui (au premier
// contexte TLS) et le cache de sessions TLS sert aux sauts d'une même
// requête.
#include "plateforme/reseau/saut.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/blancs.hpp"

namespace plateforme::inline reseau {
namespace {

namespace http = web::http;
using web::liaison_reseau::DemandeSaut;
using web::liaison_reseau::FinSaut;
using web::liaison_reseau::Issue;
using Horloge = std::chrono::steady_clock;

// ------------------------------------------------------- état du processus

struct Partage {
  bool curl_pret = false;
  CURLSH* partage = nullptr;
  // Magasin commun seulement avec OpenSSL ; sinon libcurl lit le faisceau
  // lui-même à chaque connexion.
  bool openssl = false;
  std::string faisceau, dossier_certificats;
  X509_STORE* magasin = nullptr;
  bool magasin_illisible = false;
};

// Un seul fil : ni verrous du partage, ni course sur curl_global_init.
Partage& partage() {
  static Partage* p = [] {
    auto* p = new Partage;
    p->curl_pret = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!p->curl_pret) return p;
    if ((p->partage = curl_share_init()) != nullptr)
      curl_share_setopt(p->partage, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    if (v && v->ssl_version && std::string_view(v->ssl_version).starts_with("OpenSSL")) {
      // Le faisceau et le dossier que libcurl aurait lus par défaut.
      if (CURL* h = curl_easy_init()) {
        char* faisceau = nullptr;
        char* dossier = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_CAINFO, &faisceau) == CURLE_OK && faisceau) p->faisceau = faisceau;
        if (curl_easy_getinfo(h, CURLINFO_CAPATH, &dossier) == CURLE_OK && dossier)
          p->dossier_certificats = dossier;
        curl_easy_cleanup(h);
      }
      p->openssl = !p->faisceau.empty() || !p->dossier_certificats.empty();
    }
    return p;
  }();
  return *p;
}

// Le magasin commun ; nul s'il ne peut être lu (faisceau absent ou
// illisible, mémoire).
X509_STORE* magasin_partage() {
  Partage& p = partage();
  if (p.magasin || p.magasin_illisible) return p.magasin;
  X509_STORE* neuf = X509_STORE_new();
  bool ok = neuf != nullptr;
  if (ok && !p.faisceau.empty()) ok = X509_STORE_load_file(neuf, p.faisceau.c_str()) == 1;
  if (ok && !p.dossier_certificats.empty()) ok = X509_STORE_load_path(neuf, p.dossier_certificats.c_str()) == 1;
  if (!ok) {
    if (neuf) X509_STORE_free(neuf);
    p.magasin_illisible = true;
    return nullptr;
  }
  // Comme libcurl : un certificat intermédiaire du faisceau peut servir d'ancre.
  X509_STORE_set_flags(neuf, X509_V_FLAG_PARTIAL_CHAIN);
  p.magasin = neuf;
  return p.magasin;
}

// ------------------------------------------------------------- un transfert

struct Collecte {
  CURL* poignee = nullptr;
  const DemandeSaut* demande = nullptr;
  const std::function<bool(std::span<const char>)>* envoyer_corps = nullptr;
  bool redirection = false;   // réponse 3xx à suivre : corps non lu
  bool corps_refuse = false;  // réponse hors 2xx rendue sans son corps
  bool trop_grand = false;
  bool magasin_absent = false;
  bool trop_lent = false;
  // Fenêtre de débit en cours : son début et les octets reçus avant lui.
  Horloge::time_point debut_fenetre = Horloge::now();
  curl_off_t recu_avant_fenetre = 0;
  std::size_t recu = 0;
  std::vector<std::pair<std::string, std::string>> entetes;
};

bool statut_de_redirection(long statut) {
  return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

std::size_t recevoir_corps(char* donnees, std::size_t taille, std::size_t n, void* pt) {
  auto* c = static_cast<Collecte*>(pt);
  const std::size_t longueur = taille * n;
  c->recu += longueur;
  if (c->demande->taille_max && c->recu > *c->demande->taille_max) {
    c->trop_grand = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!(*c->envoyer_corps)(std::span<const char>(donnees, longueur))) return CURL_WRITEFUNC_ERROR;
  return longueur;
}

// Reçoit chaque ligne d'en-tête de chaque réponse (1xx comprises ; celles du
// tunnel CONNECT sont tues) : une ligne d'état recommence la liste. À la fin
// des en-têtes d'une réponse finale, une redirection à suivre ou un statut
// d'échec arrêtent le transfert avant le corps.
std::size_t recevoir_entete(char* donnees, std::size_t taille, std::size_t n, void* pt) {
  auto* c = static_cast<Collecte*>(pt);
  std::string_view ligne(donnees, taille * n);
  while (!ligne.empty() && (ligne.back() == '\r' || ligne.back() == '\n')) ligne.remove_suffix(1);
  if (ligne.starts_with("HTTP/")) {
    c->entetes.clear();
  } else if (ligne.empty()) {
    long statut = 0;
    curl_easy_getinfo(c->poignee, CURLINFO_RESPONSE_CODE, &statut);
    if (statut >= 100 && statut < 200) return taille * n;
    const bool a_location = std::any_of(c->entetes.begin(), c->entetes.end(),
                                        [](const auto& e) { return egal_sans_casse_ascii(e.first, "Location"); });
    if (statut_de_redirection(statut) && a_location) {
      c->redirection = true;
      return 0;
    }
    if (c->demande->corps_des_succes_seuls && (statut < 200 || statut > 299)) {
      c->corps_refuse = true;
      return 0;
    }
  } else if (auto deux_points = ligne.find(':'); deux_points != std::string_view::npos) {
    const std::string_view valeur = rogner(ligne.substr(deux_points + 1), " \t");
    c->entetes.emplace_back(std::string(ligne.substr(0, deux_points)), std::string(valeur));
  }
  return taille * n;
}

// Appelée par libcurl au moins une fois par seconde, même sans rien reçu :
// juge chaque fenêtre écoulée sur sa moyenne.
int suivre_debit(void* pt, curl_off_t, curl_off_t recu, curl_off_t, curl_off_t) {
  auto* c = static_cast<Collecte*>(pt);
  const http::DebitMinimal& d = *c->demande->debit_minimal;
  const auto maintenant = Horloge::now();
  if (maintenant - c->debut_fenetre < d.duree) return 0;
  if (recu - c->recu_avant_fenetre < static_cast<curl_off_t>(d.octets_par_seconde) * d.duree.count()) {
    c->trop_lent = true;
    return 1;
  }
  c->debut_fenetre = maintenant;
  c->recu_avant_fenetre = recu;
  return 0;
}

CURLcode preparer_tls(CURL*, void* contexte, void* pt) {
  X509_STORE* magasin = magasin_partage();
  if (!magasin) {
    static_cast<Collecte*>(pt)->magasin_absent = true;
    return CURLE_SSL_CACERT_BADFILE;
  }
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(contexte), magasin);  // prend sa propre référence
  return CURLE_OK;
}

// Échec pendant l'établissement de la connexion : résolution du nom (serveur
// ou mandataire), connexion TCP refusée ou impossible, tunnel du mandataire,
// poignée de main TLS (certificat non reconnu ou nom qui ne correspond pas
// compris). Tout ce qui arrive une fois la session TLS ouverte (fermeture,
// erreur de protocole, trop de redirections, corps illisible) est « Autre ».
bool echec_de_connexion(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

// Manque de ressources de ce processus ou de la machine : jamais le fait du
// serveur, même quand libcurl le range parmi les échecs de connexion.
bool manque_local(CURLcode code, long errno_systeme, std::string_view message) {
  if (code == CURLE_OUT_OF_MEMORY || code == CURLE_FAILED_INIT) return true;
  switch (errno_systeme) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
      return true;
    default:
      break;
  }
  // Le résolveur de libcurl tourne sur un fil à lui.
  return message.find("thread failed to start") != std::string_view::npos ||
         message.find("Too many open files") != std::string_view::npos;
}

FinSaut erreur(http::GenreErreur genre, std::string texte) {
  FinSaut f;
  f.issue = Issue::Erreur;
  f.genre = genre;
  f.texte = std::move(texte);
  return f;
}

using Poignee = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Liste = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

FinSaut executer_saut(const DemandeSaut& d, const std::function<bool(std::span<const char>)>& envoyer_corps) {
  Partage& p = partage();
  if (!p.curl_pret) return erreur(http::GenreErreur::Ressource, "initialisation de libcurl");

  Liste liste(nullptr, &curl_slist_free_all);
  for (const auto& [n, v] : d.entetes) {
    const std::string ligne = v.empty() ? n + ";" : n + ": " + v;
    curl_slist* suite = curl_slist_append(liste.get(), ligne.c_str());
    if (!suite) return erreur(http::GenreErreur::Ressource, "mémoire");
    static_cast<void>(liste.release());
    liste.reset(suite);
  }
  Poignee h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return erreur(http::GenreErreur::Ressource, "création de la poignée libcurl");
  CURL* c = h.get();
  Collecte collecte;
  collecte.poignee = c;
  collecte.demande = &d;
  collecte.envoyer_corps = &envoyer_corps;
  char tampon_erreur[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, d.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Délais sans signaux (le résolveur à fils de libcurl garde la résolution
  // bornée).
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, d.https_seul ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  if (p.partage) curl_easy_setopt(c, CURLOPT_SHARE, p.partage);
  if (p.openssl) {
    // Rien à lire pour libcurl : le magasin commun est posé sur chaque contexte TLS.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, preparer_tls);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &collecte);
  }
  if (d.delai) {
    if (d.delai->count() <= 0) return erreur(http::GenreErreur::DelaiDepasse, "délai total écoulé");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(d.delai->count()));
  }
  if (d.debit_minimal) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, suivre_debit);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &collecte);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // La connexion et la poignée de main ne reçoivent rien du corps.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(d.debit_minimal->duree.count()));
  }
  if (d.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, d.user_agent->c_str());
  if (liste) curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recevoir_corps);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collecte);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, recevoir_entete);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &collecte);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, tampon_erreur);
  // "" interdit aussi à libcurl de lire l'environnement : le résolveur du
  // programme l'a déjà consulté. Sans mandataire donné, libcurl lit lui-même
  // https_proxy, all_proxy et no_proxy.
  if (d.mandataire) curl_easy_setopt(c, CURLOPT_PROXY, d.mandataire->c_str());

  const CURLcode code = curl_easy_perform(c);
  FinSaut fin;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &fin.statut);
  if (collecte.redirection) {
    fin.issue = Issue::Redirection;
    fin.entetes = std::move(collecte.entetes);
    return fin;
  }
  if (collecte.trop_grand) return erreur(http::GenreErreur::CorpsTropGrand, "corps au-delà de la borne");
  if (collecte.trop_lent) return erreur(http::GenreErreur::DelaiDepasse, "débit sous le plancher");
  if (code != CURLE_OK && !collecte.corps_refuse) {
    std::string texte = curl_easy_strerror(code);
    if (tampon_erreur[0]) texte += std::string(" : ") + tampon_erreur;
    long errno_systeme = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &errno_systeme);
    long code_tunnel = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &code_tunnel);
    http::GenreErreur genre = http::GenreErreur::Autre;
    if (collecte.magasin_absent || manque_local(code, errno_systeme, texte)) {
      genre = http::GenreErreur::Ressource;
    } else if (code == CURLE_OPERATION_TIMEDOUT || errno_systeme == ETIMEDOUT) {
      genre = http::GenreErreur::DelaiDepasse;
    } else if (echec_de_connexion(code) || (code_tunnel != 0 && (code_tunnel < 200 || code_tunnel > 299))) {
      genre = http::GenreErreur::Connexion;
    }
    return erreur(genre, std::move(texte));
  }
  fin.issue = Issue::Reponse;
  fin.corps_refuse = collecte.corps_refuse;
  fin.entetes = std::move(collecte.entetes);
  return fin;
}

int servir(int fd) {
  using namespace web::liaison_reseau;
  for (;;) {
    auto trame = lire_trame(fd);
    if (!trame) return trame.error() == EchecLecture::Fin ? 0 : 2;
    if (trame->genre != GenreTrame::Saut) return 2;
    auto demande = decoder_demande(trame->charge);
    if (!demande) {
      ecrire_trame(fd, GenreTrame::Fin,
                   encoder(erreur(http::GenreErreur::Ressource, "demande illisible du processus réseau")));
      return 2;
    }
    bool pair_parti = false;
    const FinSaut fin = executer_saut(*demande, [&](std::span<const char> morceau) {
      pair_parti = !ecrire_trame(fd, GenreTrame::Corps, std::string_view(morceau.data(), morceau.size()));
      return !pair_parti;
    });
    if (pair_parti || !ecrire_trame(fd, GenreTrame::Fin, encoder(fin))) return 0;
  }
}

}  // namespace plateforme::inline reseau
