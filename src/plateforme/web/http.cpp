// Client HTTP sur libcurl : une poignée « easy » par requête, rien de partagé
// entre requêtes, aucun verrou tenu pendant un transfert.
#include "plateforme/web/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "plateforme/texte/ascii.hpp"
#include "plateforme/web/encodage.hpp"

namespace plateforme::http {
namespace {

// curl_global_init n'est pas sûr entre fils : une seule fois, avant toute poignée.
bool initialiser_curl() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct Collecte {
  CURL* poignee = nullptr;
  bool corps_des_succes_seuls = false;
  bool corps_refuse = false;
  std::string corps;
  std::vector<std::pair<std::string, std::string>> entetes;
};

std::size_t recevoir_corps(char* donnees, std::size_t taille, std::size_t n, void* pt) {
  auto* c = static_cast<Collecte*>(pt);
  if (c->corps_des_succes_seuls && c->corps.empty()) {
    // libcurl ne passe ici que le corps de la réponse finale (pas celui des
    // redirections suivies) : son statut est déjà connu.
    long statut = 0;
    curl_easy_getinfo(c->poignee, CURLINFO_RESPONSE_CODE, &statut);
    if (statut < 200 || statut > 299) {
      c->corps_refuse = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  c->corps.append(donnees, taille * n);
  return taille * n;
}

// Reçoit chaque ligne d'en-tête de chaque réponse (redirections et 1xx
// comprises) : une ligne d'état recommence la liste, si bien qu'il ne reste
// que les en-têtes de la dernière réponse.
std::size_t recevoir_entete(char* donnees, std::size_t taille, std::size_t n, void* pt) {
  auto* c = static_cast<Collecte*>(pt);
  std::string_view ligne(donnees, taille * n);
  while (!ligne.empty() && (ligne.back() == '\r' || ligne.back() == '\n')) ligne.remove_suffix(1);
  if (ligne.starts_with("HTTP/")) {
    c->entetes.clear();
  } else if (auto deux_points = ligne.find(':'); deux_points != std::string_view::npos) {
    std::string_view valeur = ligne.substr(deux_points + 1);
    while (!valeur.empty() && (valeur.front() == ' ' || valeur.front() == '\t')) valeur.remove_prefix(1);
    while (!valeur.empty() && (valeur.back() == ' ' || valeur.back() == '\t')) valeur.remove_suffix(1);
    c->entetes.emplace_back(std::string(ligne.substr(0, deux_points)), std::string(valeur));
  }
  return taille * n;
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

}  // namespace

std::optional<std::string> Reponse::entete(std::string_view nom) const {
  for (const auto& [n, v] : entetes) {
    if (egal_sans_casse_ascii(n, nom)) return v;
  }
  return std::nullopt;
}

std::expected<Reponse, ErreurHttp> get(const Requete& requete) {
  if (!initialiser_curl()) return std::unexpected(ErreurHttp{GenreErreur::Autre, "initialisation de libcurl"});
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return std::unexpected(ErreurHttp{GenreErreur::Autre, "création de la poignée libcurl"});

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> liste(nullptr, &curl_slist_free_all);
  for (const auto& [n, v] : requete.entetes) {
    const std::string ligne = v.empty() ? n + ";" : n + ": " + v;
    curl_slist* suite = curl_slist_append(liste.get(), ligne.c_str());
    if (!suite) return std::unexpected(ErreurHttp{GenreErreur::Autre, "mémoire"});
    static_cast<void>(liste.release());
    liste.reset(suite);
  }

  Collecte collecte;
  char tampon_erreur[CURL_ERROR_SIZE] = {};
  CURL* c = h.get();
  collecte.poignee = c;
  collecte.corps_des_succes_seuls = requete.corps_des_succes_seuls;
  curl_easy_setopt(c, CURLOPT_URL, requete.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Les fils n'ont pas le droit de recevoir SIGALRM : délais sans signaux
  // (le résolveur à fils de libcurl garde la résolution bornée).
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // Pas de réutilisation de connexion d'une requête à l'autre.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  if (requete.delai_total) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(requete.delai_total->count()));
  if (requete.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, requete.user_agent->c_str());
  if (liste) curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recevoir_corps);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collecte);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, recevoir_entete);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &collecte);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, tampon_erreur);
  // Mandataires : libcurl lit lui-même https_proxy, http_proxy, all_proxy et
  // no_proxy (HTTP_PROXY en capitales est ignoré, comme le veut libcurl).

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && collecte.corps_refuse)) {
    std::string texte = curl_easy_strerror(code);
    if (tampon_erreur[0]) texte += std::string(" : ") + tampon_erreur;
    long errno_systeme = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &errno_systeme);
    long code_tunnel = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &code_tunnel);
    GenreErreur genre = GenreErreur::Autre;
    if (code == CURLE_OPERATION_TIMEDOUT || errno_systeme == ETIMEDOUT) {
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

std::string decoder_corps(std::string_view octets, std::string_view type_contenu) {
  std::string_view nom = "utf-8";
  if (auto charset = encodage::charset_de_type(type_contenu)) {
    if (auto e = encodage::encodage_pour_etiquette(*charset)) nom = *e;
  }
  return encodage::decoder(octets, nom);
}

}  // namespace plateforme::http
