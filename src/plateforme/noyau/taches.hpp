// Réservoir borné de fils de travail pour les tâches asynchrones, commun aux
// moteurs : au-delà de la borne, les tâches attendent leur tour au lieu
// d'épuiser fils et descripteurs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace plateforme::inline noyau {

// 50 interrogations simultanées doivent encore partir ensemble.
inline constexpr std::size_t FILS_MAX_TACHES = 64;
// Un fil sans travail depuis ce temps se termine : au repos, aucun fil ne reste.
inline constexpr std::chrono::seconds REPOS_MAX_FIL{30};

class ReservoirTaches {
 public:
  explicit ReservoirTaches(std::size_t fils_max = FILS_MAX_TACHES);
  // Les fils en cours finissent leur tâche ; les tâches en file sont jetées.
  ~ReservoirTaches();
  ReservoirTaches(const ReservoirTaches&) = delete;
  ReservoirTaches& operator=(const ReservoirTaches&) = delete;

  // Sûr entre fils. Un fil qui ne peut être créé (ressources épuisées)
  // laisse la tâche en file : un fil existant ou le prochain créé la prendra.
  void soumettre(std::function<void()> tache);

  struct Etat;

 private:
  std::shared_ptr<Etat> etat_;
};

}  // namespace plateforme::inline noyau
