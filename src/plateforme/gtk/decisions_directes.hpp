// Questions de l'extension auxquelles le programme répond sans le fil de
// l'interface. Le processus web attend la réponse avant d'envoyer la requête
// du document : posée pendant que ce fil peint ou met en page, elle attendait
// jusqu'à des dizaines de millisecondes, au démarrage surtout. Une adresse
// que le jugement pur de la fenêtre permet (ConstructeurFenetre::
// navigation_permise) est donc permise dès sa lecture, dans le fil de GDBus ;
// tout le reste (refus, remise au système, fenêtre inconnue) suit le chemin
// habituel vers le fil de l'interface, qui tranche comme avant.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace plateforme::gtk {

// Jugement pur du document de la fenêtre label : vrai seulement s'il permet
// l'adresse sans rien faire d'autre. Appelé de n'importe quel fil.
using JugeDirect = std::function<bool(std::string_view label, std::string_view uri)>;

class DecisionsDirectes {
 public:
  explicit DecisionsDirectes(JugeDirect juge) : juge_(std::move(juge)) {}

  // Page de WebKit → libellé de sa fenêtre, tenu par le fil de l'interface.
  void suivre(std::uint64_t page, std::string label);
  void oublier(std::uint64_t page);
  // Plus rien n'est jugé ici ; un jugement en cours est fini au retour.
  void fermer();

  bool permise(std::uint64_t page, std::string_view uri);

 private:
  std::mutex mutex_;  // tenu pendant un jugement : fermer() l'attend
  JugeDirect juge_;
  std::unordered_map<std::uint64_t, std::string> pages_;
};

// Filtre de la connexion d'un canal : un appel Decider que le jugement pur
// permet reçoit sa réponse tout de suite ; tout autre message suit son
// chemin. À poser avant le début du traitement des messages.
void filtrer_canal(GDBusConnection* connexion, std::shared_ptr<DecisionsDirectes> decisions);

}  // namespace plateforme::gtk
