// Le bac à sable du moteur, essayé avant d'être demandé.
//
// WebKit lance chaque processus web par bubblewrap et son mandataire D-Bus
// par xdg-dbus-proxy, à des chemins fixés à sa construction. Quand bwrap ne
// peut pas créer ses espaces de noms (noyau qui les refuse aux utilisateurs,
// conteneur, profil AppArmor) ou qu'un des deux manque, WebKit met fin au
// programme entier dès le premier processus web. On lance donc bwrap une fois,
// comme WebKit le fera, pendant que GTK s'initialise ; s'il échoue, le contenu
// web tourne sans bac à sable plutôt que pas du tout, et on le dit.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cstdlib>
#include <thread>
#include <utility>

#include "plateforme/gtk/moteur_gtk_interne.hpp"
#include "plateforme/systeme/fichiers.hpp"
#include "plateforme/systeme/processus.hpp"

namespace plateforme::gtk {

namespace {

constexpr const char* BWRAP = "/usr/bin/bwrap";
constexpr const char* MANDATAIRE_DBUS = "/usr/bin/xdg-dbus-proxy";
// Réglage de WebKit qui ôte le bac à sable : rien à essayer alors.
constexpr const char* SANS_BAC_A_SABLE = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";
constexpr std::chrono::milliseconds DELAI_ESSAI{5000};
constexpr std::size_t TAILLE_MAX_VERDICT = 16 * 1024;

}  // namespace

EssaiBacASable::EssaiBacASable(std::string fichier_verdict) : fichier_(std::move(fichier_verdict)) {
  if (std::getenv(SANS_BAC_A_SABLE)) {
    reponse_ = true;
    return;
  }
  if (access(BWRAP, X_OK) != 0 || access(MANDATAIRE_DBUS, X_OK) != 0) {
    reponse_ = false;
    return;
  }
  if (!fichier_.empty()) {
    empreinte_ = empreinte_espaces_de_noms({BWRAP, MANDATAIRE_DBUS});
    auto retenu = lire_fichier_ordinaire(fichier_, TAILLE_MAX_VERDICT);
    if (retenu && *retenu && **retenu == empreinte_) {
      reponse_ = true;
      repris_ = true;
      return;
    }
  }
  essaye_ = true;
  // Les espaces de noms que WebKit demande pour un processus web.
  const char* argv[] = {BWRAP,
                        "--unshare-pid",
                        "--unshare-net",
                        "--unshare-ipc",
                        "--unshare-uts",
                        "--die-with-parent",
                        "--ro-bind",
                        "/",
                        "/",
                        "/bin/true",
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  if (posix_spawn(&pid_, BWRAP, &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    pid_ = -1;
    reponse_ = false;
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Un programme qui s'arrête tôt (seconde instance, pas d'affichage) attend
// la fin de l'essai, quelques millisecondes : bwrap tué au milieu de sa
// mise en place laisse l'init de son espace de noms orphelin, bloqué pour
// toujours.
EssaiBacASable::~EssaiBacASable() {
  if (pid_ > 0) (void)reussi();
}

bool EssaiBacASable::reussi() {
  if (reponse_) return *reponse_;
  auto fin = std::chrono::steady_clock::now() + DELAI_ESSAI;
  int statut = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &statut, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > fin) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &statut, 0);
      statut = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pid_ = -1;
  reponse_ = statut != -1 && WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
  // Le verdict d'un autre environnement ne vaut plus rien.
  if (!*reponse_ && !fichier_.empty()) {
    ::unlink(fichier_.c_str());
    ::unlink((fichier_ + EN_ESSAI).c_str());
  }
  return *reponse_;
}

// Le programme qui garde la main (pas une seconde instance qui passe la main
// aussitôt) met le verdict repris de côté jusqu'au premier document engagé.
bool EssaiBacASable::mettre_de_cote() const {
  return repris_ && ::rename(fichier_.c_str(), (fichier_ + EN_ESSAI).c_str()) == 0;
}

std::optional<std::string> EssaiBacASable::a_retenir() const {
  if (!essaye_ || fichier_.empty() || reponse_ != true) return std::nullopt;
  return empreinte_;
}

}  // namespace plateforme::gtk
