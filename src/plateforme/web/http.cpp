// Client HTTP sur libcurl : une poignée « easy » par requête et aucune
// connexion réutilisée ; seuls le magasin de certificats racines et le cache
// de sessions TLS sont communs à tout le processus (relire et analyser le
// faisceau du système coûte plus qu'une poignée de main). Les redirections
// sont suivies ici, pas par libcurl : chaque saut demande son propre
// mandataire et doit rester en https.
#include "plateforme/web/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "plateforme/texte/ascii.hpp"
#include "plateforme/texte/blancs.hpp"
#include "plateforme/web/encodage.hpp"
#include "plateforme/web/url.hpp"

namespace plateforme::inline web::http {
namespace {

using Horloge = std::chrono::steady_clock;

bool commence_sans_casse(std::string_view texte, std::string_view prefixe) {
  return texte.size() >= prefixe.size() && egal_sans_casse_ascii(texte.substr(0, prefixe.size()), prefixe);
}

// ------------------------------------------------------- état du processus

// Magasin de certificats racines commun : le faisceau par défaut de libcurl,
// lu une fois puis gardé un jour (la durée du cache de libcurl), de sorte
// qu'une mise à jour des autorités du système finit par être vue.
constexpr auto DUREE_MAGASIN = std::chrono::hours(24);

struct Partage {
  bool curl_pret = false;
  CURLSH* partage = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> verrous;
  // Magasin commun seulement avec OpenSSL ; sinon libcurl lit le faisceau
  // lui-même à chaque connexion.
  bool openssl = false;
  std::string faisceau, dossier_certificats;
  std::mutex verrou_magasin;
  X509_STORE* magasin = nullptr;
  Horloge::time_point magasin_lu;
  std::mutex verrou_resolveur;
  std::shared_ptr<const ResolveurMandataires> resolveur;
};

void verrouiller(CURL*, curl_lock_data donnee, curl_lock_access, void* pt) {
  static_cast<Partage*>(pt)->verrous.at(donnee).lock();
}
void deverrouiller(CURL*, curl_lock_data donnee, void* pt) {
  static_cast<Partage*>(pt)->verrous.at(donnee).unlock();
}

// curl_global_init n'est pas sûr entre fils : une seule fois, avant toute
// poignée. Le partage vit jusqu'à la fin du processus.
Partage& partage() {
  static Partage* p = [] {
    auto* p = new Partage;
    p->curl_pret = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!p->curl_pret) return p;
    if ((p->partage = curl_share_init()) != nullptr) {
      curl_share_setopt(p->partage, CURLSHOPT_LOCKFUNC, verrouiller);
      curl_share_setopt(p->partage, CURLSHOPT_UNLOCKFUNC, deverrouiller);
      curl_share_setopt(p->partage, CURLSHOPT_USERDATA, p);
      curl_share_setopt(p->partage, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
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

// Le magasin commun, avec une référence pour l'appelant ; nul s'il ne peut
// être lu (faisceau absent ou illisible, mémoire).
X509_STORE* magasin_partage() {
  Partage& p = partage();
  std::lock_guard<std::mutex> garde(p.verrou_magasin);
  if (!p.magasin || Horloge::now() - p.magasin_lu > DUREE_MAGASIN) {
    X509_STORE* neuf = X509_STORE_new();
    if (!neuf) return nullptr;
    bool ok = true;
    if (!p.faisceau.empty()) ok = X509_STORE_load_file(neuf, p.faisceau.c_str()) == 1;
    if (ok && !p.dossier_certificats.empty()) ok = X509_STORE_load_path(neuf, p.dossier_certificats.c_str()) == 1;
    if (!ok) {
      X509_STORE_free(neuf);
      return nullptr;
    }
    // Comme libcurl : un certificat intermédiaire du faisceau peut servir d'ancre.
    X509_STORE_set_flags(neuf, X509_V_FLAG_PARTIAL_CHAIN);
    if (p.magasin) X509_STORE_free(p.magasin);
    p.magasin = neuf;
    p.magasin_lu = Horloge::now();
  }
  X509_STORE_up_ref(p.magasin);
  return p.magasin;
}

std::shared_ptr<const ResolveurMandataires> resolveur() {
  Partage& p = partage();
  std::lock_guard<std::mutex> garde(p.verrou_resolveur);
  return p.resolveur;
}

// ------------------------------------------------------------- un transfert

struct Collecte {
  CURL* poignee = nullptr;
  const Requete* requete = nullptr;
  bool suivre = false;        // cette réponse peut être une redirection suivie
  bool redirection = false;   // réponse 3xx à suivre : corps non lu
  bool corps_refuse = false;  // réponse hors 2xx rendue sans son corps
  bool trop_grand = false;
  bool magasin_absent = false;
  bool trop_lent = false;
  // Fenêtre de débit en cours : son début et les octets reçus avant lui.
  Horloge::time_point debut_fenetre = Horloge::now();
  curl_off_t recu_avant_fenetre = 0;
  std::size_t recu = 0;
  std::string corps;
  std::vector<std::pair<std::string, std::string>> entetes;
};

bool statut_de_redirection(long statut) {
  return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

std::size_t recevoir_corps(char* donnees, std::size_t taille, std::size_t n, void* pt) {
  auto* c = static_cast<Collecte*>(pt);
  const std::size_t longueur = taille * n;
  c->recu += longueur;
  if (c->requete->taille_max && c->recu > *c->requete->taille_max) {
    c->trop_grand = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (c->requete->recepteur) {
    if (!c->requete->recepteur(std::span<const char>(donnees, longueur))) return CURL_WRITEFUNC_ERROR;
    return longueur;
  }
  c->corps.append(donnees, longueur);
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
    if (c->suivre && statut_de_redirection(statut) && a_location) {
      c->redirection = true;
      return 0;
    }
    if (c->requete->corps_des_succes_seuls && (statut < 200 || statut > 299)) {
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
  const DebitMinimal& d = *c->requete->debit_minimal;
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
  X509_STORE_free(magasin);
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

using Poignee = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Liste = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct Saut {
  CURLcode code = CURLE_OK;
  std::string erreur;
  long errno_systeme = 0;
  long code_tunnel = 0;
  std::string cible;  // adresse de la redirection à suivre
};

}  // namespace

void definir_resolveur_mandataires(ResolveurMandataires r) {
  Partage& p = partage();
  std::lock_guard<std::mutex> garde(p.verrou_resolveur);
  p.resolveur = r ? std::make_shared<const ResolveurMandataires>(std::move(r)) : nullptr;
}

std::string mandataire_pour_curl(const std::vector<std::string>& reponses) {
  // GIO nomme « socks:// » un mandataire SOCKS de version libre : SOCKS5 avec
  // résolution des noms par le mandataire, comme GIO le ferait ; de même
  // pour « socks5:// ».
  static constexpr std::pair<std::string_view, std::string_view> SCHEMAS[] = {
      {"http://", "http://"},      {"https://", "https://"},     {"socks://", "socks5h://"},
      {"socks5://", "socks5h://"}, {"socks5h://", "socks5h://"}, {"socks4a://", "socks4a://"},
      {"socks4://", "socks4://"},
  };
  for (const auto& r : reponses) {
    if (commence_sans_casse(r, "direct://")) return "";
    for (const auto& [schema, pour_curl] : SCHEMAS) {
      if (commence_sans_casse(r, schema) && r.size() > schema.size())
        return std::string(pour_curl) + r.substr(schema.size());
    }
  }
  return "";
}

bool redirection_suivie(std::string_view cible) { return commence_sans_casse(cible, "https://"); }

std::optional<std::string> Reponse::entete(std::string_view nom) const {
  for (const auto& [n, v] : entetes) {
    if (egal_sans_casse_ascii(n, nom)) return v;
  }
  return std::nullopt;
}

std::expected<Reponse, ErreurHttp> get(const Requete& requete) {
  Partage& p = partage();
  if (!p.curl_pret) return std::unexpected(ErreurHttp{GenreErreur::Ressource, "initialisation de libcurl"});

  Liste liste(nullptr, &curl_slist_free_all);
  for (const auto& [n, v] : requete.entetes) {
    const std::string ligne = v.empty() ? n + ";" : n + ": " + v;
    curl_slist* suite = curl_slist_append(liste.get(), ligne.c_str());
    if (!suite) return std::unexpected(ErreurHttp{GenreErreur::Ressource, "mémoire"});
    static_cast<void>(liste.release());
    liste.reset(suite);
  }
  const auto resoudre = resolveur();
  std::optional<Horloge::time_point> echeance;
  if (requete.delai_total) echeance = Horloge::now() + *requete.delai_total;

  std::string url = requete.url;
  for (int sauts = 0;; ++sauts) {
    Poignee h(curl_easy_init(), &curl_easy_cleanup);
    if (!h) return std::unexpected(ErreurHttp{GenreErreur::Ressource, "création de la poignée libcurl"});
    CURL* c = h.get();
    Collecte collecte;
    collecte.poignee = c;
    collecte.requete = &requete;
    collecte.suivre = true;
    char tampon_erreur[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Les fils n'ont pas le droit de recevoir SIGALRM : délais sans signaux
    // (le résolveur à fils de libcurl garde la résolution bornée).
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, sauts == 0 ? "http,https" : "https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Pas de réutilisation de connexion d'une requête à l'autre.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (p.partage) curl_easy_setopt(c, CURLOPT_SHARE, p.partage);
    if (p.openssl) {
      // Rien à lire pour libcurl : le magasin commun est posé sur chaque contexte TLS.
      curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, preparer_tls);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &collecte);
    }
    if (echeance) {
      const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(*echeance - Horloge::now());
      if (reste.count() <= 0) return std::unexpected(ErreurHttp{GenreErreur::DelaiDepasse, "délai total écoulé"});
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(reste.count()));
    }
    if (requete.debit_minimal) {
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, suivre_debit);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &collecte);
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      // La connexion et la poignée de main ne reçoivent rien du corps.
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(requete.debit_minimal->duree.count()));
    }
    if (requete.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, requete.user_agent->c_str());
    if (liste) curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recevoir_corps);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collecte);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, recevoir_entete);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &collecte);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, tampon_erreur);
    // Mandataire de cette adresse-ci, tel que le système le donne (""
    // interdit aussi à libcurl de lire l'environnement : le résolveur l'a
    // déjà consulté). Sans résolveur, libcurl lit lui-même https_proxy,
    // all_proxy et no_proxy.
    std::string mandataire;
    if (resoudre) {
      mandataire = mandataire_pour_curl((*resoudre)(url));
      curl_easy_setopt(c, CURLOPT_PROXY, mandataire.c_str());
    }

    const CURLcode code = curl_easy_perform(c);
    if (collecte.redirection) {
      // Location est résolue contre l'adresse de ce saut (standard URL).
      std::optional<std::string> cible;
      if (auto base = Url::analyser(url)) {
        for (const auto& [n, v] : collecte.entetes) {
          if (!egal_sans_casse_ascii(n, "Location")) continue;
          if (auto u = base->joindre(v)) cible = u->texte();
          break;
        }
      }
      if (cible && redirection_suivie(*cible)) {
        if (sauts + 1 > REDIRECTIONS_MAX)
          return std::unexpected(ErreurHttp{GenreErreur::Autre, "trop de redirections"});
        url = std::move(*cible);
        continue;
      }
      // Redirection qui quitterait https : pas suivie, rendue telle quelle.
      Reponse r;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.statut);
      r.entetes = std::move(collecte.entetes);
      r.type_contenu = r.entete("Content-Type").value_or("");
      return r;
    }
    if (collecte.trop_grand)
      return std::unexpected(ErreurHttp{GenreErreur::CorpsTropGrand, "corps au-delà de la borne"});
    if (collecte.trop_lent)
      return std::unexpected(ErreurHttp{GenreErreur::DelaiDepasse, "débit sous le plancher"});
    if (code != CURLE_OK && !collecte.corps_refuse) {
      std::string texte = curl_easy_strerror(code);
      if (tampon_erreur[0]) texte += std::string(" : ") + tampon_erreur;
      long errno_systeme = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &errno_systeme);
      long code_tunnel = 0;
      curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &code_tunnel);
      GenreErreur genre = GenreErreur::Autre;
      if (collecte.magasin_absent || manque_local(code, errno_systeme, texte)) {
        genre = GenreErreur::Ressource;
      } else if (code == CURLE_OPERATION_TIMEDOUT || errno_systeme == ETIMEDOUT) {
        genre = GenreErreur::DelaiDepasse;
      } else if (echec_de_connexion(code) || (code_tunnel != 0 && (code_tunnel < 200 || code_tunnel > 299))) {
        genre = GenreErreur::Connexion;
      }
      return std::unexpected(ErreurHttp{genre, std::move(texte)});
    }

    Reponse r;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.statut);
    if (!collecte.corps_refuse) r.corps = std::move(collecte.corps);
    r.entetes = std::move(collecte.entetes);
    r.type_contenu = r.entete("Content-Type").value_or("");
    return r;
  }
}

std::string decoder_corps(std::string_view octets, std::string_view type_contenu) {
  std::string_view nom = "utf-8";
  if (auto charset = encodage::charset_de_type(type_contenu)) {
    if (auto e = encodage::encodage_pour_etiquette(*charset)) nom = *e;
  }
  return encodage::decoder(octets, nom);
}

}  // namespace plateforme::inline web::http
