// Résultats et invariants cassés, communs à toute la plateforme.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace plateforme::inline sol {

// Une erreur de la plateforme ou de la coquille est un texte : c'est ce que la
// page reçoit tel quel quand une commande échoue.
template <class T>
using Resultat = std::expected<T, std::string>;
using ResultatVide = std::expected<void, std::string>;

inline std::unexpected<std::string> echec(std::string texte) {
  return std::unexpected<std::string>(std::move(texte));
}

// Où s'exécute le code courant : décide de ce que fait un invariant cassé.
//  - Evenement : gestion d'événements de la boucle (setup, fenêtres, menu, icône)
//    -> le texte part sur la sortie d'erreur, le programme se termine avec 101 ;
//  - RappelSysteme : rappel du système ou d'une vue web (décisions de
//    navigation, commandes exécutées tout de suite, passation de seconde
//    instance) -> abandon immédiat (abort) ;
//  - Tache : tâche asynchrone -> seule la tâche se termine, la coquille continue.
enum class Contexte { Evenement, RappelSysteme, Tache };

// Contexte du fil courant (par défaut : Evenement).
Contexte contexte_courant();

// Fixe le contexte du fil courant le temps d'une portée.
class PorteeContexte {
 public:
  explicit PorteeContexte(Contexte c);
  ~PorteeContexte();
  PorteeContexte(const PorteeContexte&) = delete;
  PorteeContexte& operator=(const PorteeContexte&) = delete;

 private:
  Contexte precedent_;
};

// Invariant cassé, avec son texte d'attente fixe. Ne revient jamais.
// Dans une tâche, déroule la pile jusqu'au harnais de la tâche (exception
// interne à la plateforme, jamais visible d'un module) ; ailleurs termine le
// processus comme dit plus haut.
[[noreturn]] void fatal(std::string_view texte);

// Exception interne utilisée pour terminer une tâche : seul le harnais des
// tâches la rattrape. Ne pas l'attraper ailleurs.
struct FinDeTache {
  std::string texte;
};

}  // namespace plateforme::inline sol
