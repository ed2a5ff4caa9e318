// Verrou empoisonnable : un invariant cassé pendant qu'il est tenu le rend
// inutilisable, et le prochain qui le prend meurt avec le texte du verrou.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::inline sol {

template <class T>
class Verrou {
 public:
  Verrou(std::string texte, T valeur = T{}) : texte_(std::move(texte)), valeur_(std::move(valeur)) {}

  // Exécute f(T&) sous le verrou et rend son résultat. Ne jamais attendre ni
  // prendre un autre verrou dans f.
  template <class F>
  decltype(auto) avec(F&& f) {
    std::unique_lock<std::mutex> garde(mutex_);
    if (empoisonne_) {
      garde.unlock();
      fatal(texte_);
    }
    Sentinelle s{*this, std::uncaught_exceptions()};
    return std::forward<F>(f)(valeur_);
  }

  bool empoisonne() const {
    std::lock_guard<std::mutex> garde(mutex_);
    return empoisonne_;
  }

  // Pour les tests : simule un fil mort verrou tenu.
  void empoisonner() {
    std::lock_guard<std::mutex> garde(mutex_);
    empoisonne_ = true;
  }

 private:
  struct Sentinelle {
    Verrou& v;
    int exceptions;
    ~Sentinelle() {
      if (std::uncaught_exceptions() > exceptions) v.empoisonne_ = true;
    }
  };

  std::string texte_;
  mutable std::mutex mutex_;
  bool empoisonne_ = false;
  T valeur_;
};

}  // namespace plateforme::inline sol
