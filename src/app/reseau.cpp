// orniq-reseau : le processus réseau du programme. Lancé par lui pour une
// requête, sa paire de sockets au descripteur 3 ; il fait les sauts qu'on
// lui demande et s'arrête quand le programme ferme sa moitié.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "plateforme/reseau/saut.hpp"

int main() {
  namespace liaison = plateforme::web::liaison_reseau;
  struct stat etat {};
  if (fstat(liaison::DESCRIPTEUR, &etat) != 0 || !S_ISSOCK(etat.st_mode)) {
    std::fputs("orniq-reseau : processus lancé par orniq seulement\n", stderr);
    return 2;
  }
  // Le fil qui l'a lancé attend sa réponse : s'il disparaît, rien ne la lira.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return 0;
  std::signal(SIGPIPE, SIG_IGN);
  return plateforme::reseau::servir(liaison::DESCRIPTEUR);
}
