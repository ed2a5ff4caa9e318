#include "plateforme/noyau/taches.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace plateforme::inline noyau {

struct ReservoirTaches::Etat {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> file;
  std::size_t fils = 0;    // vivants
  std::size_t libres = 0;  // vivants et en attente de travail
  std::size_t fils_max = 0;
  std::chrono::milliseconds repos_max{};
  std::function<void()> au_repos;
  bool fin = false;
};

namespace {

// Chaque fil tient l'état : il survit au réservoir le temps de finir.
void travailler(std::shared_ptr<ReservoirTaches::Etat> etat) {
  std::unique_lock<std::mutex> garde(etat->mutex);
  for (;;) {
    ++etat->libres;
    const bool travail =
        etat->cv.wait_for(garde, etat->repos_max, [&] { return etat->fin || !etat->file.empty(); });
    --etat->libres;
    if (!travail || etat->fin) {
      --etat->fils;
      // Le dernier fil libre : ceux qui restent sont pris par des tâches
      // longues (une veille qui dort des heures), pas par de l'ouvrage.
      if (travail || etat->libres != 0 || !etat->au_repos) return;
      garde.unlock();
      etat->au_repos();  // fixé à la construction : lu sans verrou
      return;
    }
    auto tache = std::move(etat->file.front());
    etat->file.pop_front();
    garde.unlock();
    tache();
    tache = nullptr;  // ce que la tâche tenait est rendu hors du verrou
    garde.lock();
  }
}

}  // namespace

ReservoirTaches::ReservoirTaches(std::size_t fils_max, std::function<void()> au_repos,
                                 std::chrono::milliseconds repos_max)
    : etat_(std::make_shared<Etat>()) {
  etat_->fils_max = fils_max == 0 ? 1 : fils_max;
  etat_->repos_max = repos_max;
  etat_->au_repos = std::move(au_repos);
}

ReservoirTaches::~ReservoirTaches() {
  std::lock_guard<std::mutex> garde(etat_->mutex);
  etat_->fin = true;
  etat_->file.clear();
  etat_->cv.notify_all();
}

void ReservoirTaches::soumettre(std::function<void()> tache) {
  std::lock_guard<std::mutex> garde(etat_->mutex);
  etat_->file.push_back(std::move(tache));
  // Un fil libre par tâche en file ; sinon un fil de plus, dans la borne.
  if (etat_->libres >= etat_->file.size() || etat_->fils >= etat_->fils_max) {
    etat_->cv.notify_one();
    return;
  }
  try {
    std::thread(travailler, etat_).detach();
    ++etat_->fils;
  } catch (const std::system_error&) {
    // Plus de fils possibles ici : la tâche attend qu'un fil se libère.
    etat_->cv.notify_one();
  }
}

}  // namespace plateforme::inline noyau
