// Client HTTP : les règles ici (redirections, mandataire de chaque saut,
// délai total), chaque saut fait par le processus réseau (orniq-reseau,
// libcurl), lancé pour la requête et fermé après elle. libcurl, OpenSSL et
// le magasin de certificats ne pèsent ainsi jamais sur le processus de
// l'interface, ni sur son démarrage ; un serveur qui ferait tomber la pile
// TLS ne fait tomber que ce processus-là.
#include "plateforme/web/http.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "plateforme/texte/ascii.hpp"
#include "plateforme/web/encodage.hpp"
#include "plateforme/web/protocole_reseau.hpp"
#include "plateforme/web/url.hpp"

extern char** environ;

namespace plateforme::inline web::http {
namespace {

using Horloge = std::chrono::steady_clock;

bool commence_sans_casse(std::string_view texte, std::string_view prefixe) {
  return texte.size() >= prefixe.size() && egal_sans_casse_ascii(texte.substr(0, prefixe.size()), prefixe);
}

std::mutex verrou_resolveur;
std::shared_ptr<const ResolveurMandataires> resolveur_installe;

std::shared_ptr<const ResolveurMandataires> resolveur() {
  std::lock_guard<std::mutex> garde(verrou_resolveur);
  return resolveur_installe;
}

// Le processus réseau : à côté du programme (arbre de construction), sinon
// sous le dossier des bibliothèques de l'installation. Gardé une fois
// trouvé ; cherché de nouveau tant qu'il manque, et dit une fois sur la
// sortie d'erreur (installation incomplète).
std::string programme_reseau() {
  static std::mutex verrou;
  static std::string trouve;
  static bool signale = false;
  std::lock_guard<std::mutex> garde(verrou);
  if (!trouve.empty()) return trouve;
  char tampon[4096];
  const ssize_t n = readlink("/proc/self/exe", tampon, sizeof tampon - 1);
  std::string dossier(tampon, static_cast<std::size_t>(n > 0 ? n : 0));
  dossier.resize(dossier.rfind('/') == std::string::npos ? 0 : dossier.rfind('/'));
  const std::string nom(liaison_reseau::NOM_PROGRAMME);
  for (const std::string& c : {dossier + "/" + nom, dossier + "/../" + ORNIQ_LIBDIR + "/orniq/" + nom}) {
    if (!dossier.empty() && access(c.c_str(), X_OK) == 0) return trouve = c;
  }
  if (!signale) {
    signale = true;
    std::fprintf(stderr, "%s introuvable près de %s : aucune requête HTTP possible\n", nom.c_str(),
                 dossier.c_str());
  }
  return {};
}

// Un processus réseau et notre moitié de sa paire de sockets ; tué et
// attendu à la destruction s'il n'a pas fini de lui-même.
class ProcessusReseau {
 public:
  static std::expected<std::unique_ptr<ProcessusReseau>, ErreurHttp> lancer() {
    const std::string chemin = programme_reseau();
    if (chemin.empty())
      return std::unexpected(ErreurHttp{GenreErreur::Ressource, "programme réseau introuvable"});
    int paire[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire) != 0)
      return std::unexpected(
          ErreurHttp{GenreErreur::Ressource, std::string("socketpair : ") + std::strerror(errno)});
    // Sa moitié doit arriver au-dessus de DESCRIPTEUR pour que dup2 la pose
    // sans garder FD_CLOEXEC.
    int sienne = fcntl(paire[1], F_DUPFD_CLOEXEC, liaison_reseau::DESCRIPTEUR + 1);
    close(paire[1]);
    if (sienne < 0) {
      close(paire[0]);
      return std::unexpected(
          ErreurHttp{GenreErreur::Ressource, std::string("descripteur : ") + std::strerror(errno)});
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sienne, liaison_reseau::DESCRIPTEUR);
    posix_spawn_file_actions_addclosefrom_np(&actions, liaison_reseau::DESCRIPTEUR + 1);
    // Les fils du programme masquent des signaux : l'enfant part sans masque.
    posix_spawnattr_t attributs;
    posix_spawnattr_init(&attributs);
    sigset_t vide;
    sigemptyset(&vide);
    posix_spawnattr_setsigmask(&attributs, &vide);
    posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETSIGMASK);
    char* argv[] = {const_cast<char*>(chemin.c_str()), nullptr};
    pid_t pid = -1;
    const int r = posix_spawn(&pid, chemin.c_str(), &actions, &attributs, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributs);
    close(sienne);
    if (r != 0) {
      close(paire[0]);
      return std::unexpected(
          ErreurHttp{GenreErreur::Ressource, std::string("processus réseau : ") + std::strerror(r)});
    }
    return std::unique_ptr<ProcessusReseau>(new ProcessusReseau(pid, paire[0]));
  }

  ~ProcessusReseau() {
    close(fd_);  // entre deux sauts, il lit la fin de la paire et s'arrête
    if (en_cours_) kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ProcessusReseau(const ProcessusReseau&) = delete;
  ProcessusReseau& operator=(const ProcessusReseau&) = delete;

  bool demander(const liaison_reseau::DemandeSaut& demande) {
    en_cours_ = true;
    return liaison_reseau::ecrire_trame(fd_, liaison_reseau::GenreTrame::Saut, liaison_reseau::encoder(demande));
  }
  std::expected<liaison_reseau::Trame, liaison_reseau::EchecLecture> lire(
      std::optional<Horloge::time_point> limite) {
    auto trame = liaison_reseau::lire_trame(fd_, limite);
    if (trame && trame->genre == liaison_reseau::GenreTrame::Fin) en_cours_ = false;
    return trame;
  }

 private:
  ProcessusReseau(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_;
  int fd_;
  bool en_cours_ = false;  // un saut demandé dont la fin n'est pas lue
};

// Marge laissée au processus réseau au-delà du délai qu'il applique
// lui-même, avant qu'on le tienne pour bloqué.
constexpr auto MARGE_PROCESSUS = std::chrono::seconds(5);

}  // namespace

void definir_resolveur_mandataires(ResolveurMandataires r) {
  std::lock_guard<std::mutex> garde(verrou_resolveur);
  resolveur_installe = r ? std::make_shared<const ResolveurMandataires>(std::move(r)) : nullptr;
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

namespace {

// Réponse rendue à l'appelant : statut, en-têtes et, s'il a été gardé, corps.
Reponse reponse_de(liaison_reseau::FinSaut& fin, std::string corps) {
  Reponse r;
  r.statut = fin.statut;
  r.corps = std::move(corps);
  r.entetes = std::move(fin.entetes);
  r.type_contenu = r.entete("Content-Type").value_or("");
  return r;
}

struct SautRecu {
  liaison_reseau::FinSaut fin;
  std::string corps;  // vide avec un récepteur
};

// Lit ce que le processus réseau envoie pour un saut jusqu'à sa fin : le
// corps va au récepteur ou est gardé, sous la borne de la requête. Au-delà
// de garde (ou de deux fenêtres de débit sans un octet), il est tenu pour
// bloqué.
std::expected<SautRecu, ErreurHttp> recevoir_saut(ProcessusReseau& processus, const Requete& requete,
                                                  std::optional<Horloge::time_point> garde) {
  SautRecu saut;
  std::size_t recu = 0;
  for (;;) {
    std::optional<Horloge::time_point> limite = garde;
    if (requete.debit_minimal) {
      const auto inactivite = Horloge::now() + 2 * requete.debit_minimal->duree + MARGE_PROCESSUS;
      limite = limite ? std::min(*limite, inactivite) : inactivite;
    }
    auto trame = processus.lire(limite);
    if (!trame) {
      if (trame.error() == liaison_reseau::EchecLecture::Delai)
        return std::unexpected(ErreurHttp{GenreErreur::DelaiDepasse, "processus réseau sans réponse"});
      return std::unexpected(ErreurHttp{GenreErreur::Autre, "processus réseau arrêté sans réponse"});
    }
    if (trame->genre == liaison_reseau::GenreTrame::Fin) {
      auto fin = liaison_reseau::decoder_fin(trame->charge);
      if (!fin) break;
      saut.fin = std::move(*fin);
      return saut;
    }
    if (trame->genre != liaison_reseau::GenreTrame::Corps) break;
    recu += trame->charge.size();
    if (requete.taille_max && recu > *requete.taille_max)
      return std::unexpected(ErreurHttp{GenreErreur::CorpsTropGrand, "corps au-delà de la borne"});
    if (!requete.recepteur) {
      saut.corps += trame->charge;
    } else if (!requete.recepteur(std::span<const char>(trame->charge.data(), trame->charge.size()))) {
      return std::unexpected(ErreurHttp{GenreErreur::Autre, "réception arrêtée par le destinataire"});
    }
  }
  return std::unexpected(ErreurHttp{GenreErreur::Autre, "réponse illisible du processus réseau"});
}

}  // namespace

std::expected<Reponse, ErreurHttp> get(const Requete& requete) {
  auto processus = ProcessusReseau::lancer();
  if (!processus) return std::unexpected(std::move(processus.error()));
  const auto resoudre = resolveur();
  std::optional<Horloge::time_point> echeance;
  if (requete.delai_total) echeance = Horloge::now() + *requete.delai_total;

  std::string url = requete.url;
  for (int sauts = 0;; ++sauts) {
    liaison_reseau::DemandeSaut demande;
    demande.url = url;
    demande.https_seul = sauts > 0;
    // Mandataire de cette adresse-ci, tel que le système le donne.
    if (resoudre) demande.mandataire = mandataire_pour_curl((*resoudre)(url));
    demande.entetes = requete.entetes;
    demande.user_agent = requete.user_agent;
    demande.debit_minimal = requete.debit_minimal;
    demande.taille_max = requete.taille_max;
    demande.corps_des_succes_seuls = requete.corps_des_succes_seuls;
    std::optional<Horloge::time_point> garde;
    if (echeance) {
      const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(*echeance - Horloge::now());
      if (reste.count() <= 0) return std::unexpected(ErreurHttp{GenreErreur::DelaiDepasse, "délai total écoulé"});
      demande.delai = reste;
      garde = *echeance + MARGE_PROCESSUS;
    }
    if (!(*processus)->demander(demande))
      return std::unexpected(ErreurHttp{GenreErreur::Ressource, "processus réseau parti avant la demande"});
    auto saut = recevoir_saut(**processus, requete, garde);
    if (!saut) return std::unexpected(std::move(saut.error()));
    liaison_reseau::FinSaut& fin = saut->fin;

    switch (fin.issue) {
      case liaison_reseau::Issue::Erreur:
        return std::unexpected(ErreurHttp{fin.genre, std::move(fin.texte)});
      case liaison_reseau::Issue::Reponse:
        return reponse_de(fin, fin.corps_refuse ? std::string() : std::move(saut->corps));
      case liaison_reseau::Issue::Redirection:
        break;
    }
    // Location est résolue contre l'adresse de ce saut (standard URL).
    std::optional<std::string> cible;
    if (auto base = Url::analyser(url)) {
      for (const auto& [n, v] : fin.entetes) {
        if (!egal_sans_casse_ascii(n, "Location")) continue;
        if (auto u = base->joindre(v)) cible = u->texte();
        break;
      }
    }
    // Redirection qui quitterait https : pas suivie, rendue telle quelle.
    if (!cible || !redirection_suivie(*cible)) return reponse_de(fin, {});
    if (sauts + 1 > REDIRECTIONS_MAX)
      return std::unexpected(ErreurHttp{GenreErreur::Autre, "trop de redirections"});
    url = std::move(*cible);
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
