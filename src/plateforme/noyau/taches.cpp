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
  bool fin = false;
};

namespace {

// Chaque fil tient l'état : il survit au réservoir le temps de finir.
void travailler(std::shared_ptr<ReservoirTaches::Etat> etat) {
  std::unique_lock<std::mutex> garde(etat->mutex);
  for (;;) {
    ++etat->libres;
    const bool travail =
        etat->cv.wait_for(garde, REPOS_MAX_FIL, [&] { return etat->fin || !etat->file.empty(); });
    --etat->libres;
    if (!travail || etat->fin) break;
    auto tache = std::move(etat->file.front());
    etat->file.pop_front();
    garde.unlock();
    tache();
    tache = nullptr;  // ce que la tâche tenait est rendu hors du verrou
    garde.lock();
  }
  --etat->fils;
}

}  // namespace

ReservoirTaches::ReservoirTaches(std::size_t fils_max) : etat_(std::make_shared<Etat>()) {
  etat_->fils_max = fils_max == 0 ? 1 : fils_max;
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
