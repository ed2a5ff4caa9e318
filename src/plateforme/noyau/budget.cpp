/*
 * Keeps a shared byte ceiling without a lock. `BudgetOctets` reserves through a compare-and-swap
 * loop and gives bytes back with an atomic subtract. `PartBudget` adds up one call's reservations
 * and returns them all when it is released, moved over, or destroyed; the moved-from part keeps a
 * size of zero.
 */
#include "plateforme/noyau/budget.hpp"

#include <utility>

namespace plateforme {

bool BudgetOctets::reserver(std::size_t n) {
  std::size_t actuel = en_vol_.load();
  do {
    // Written as a subtraction so that a huge `n` cannot wrap around. For example, with a ceiling
    // of 100 and 90 in flight, `n = 10` passes and `n = 11` fails.
    if (n > plafond_ - actuel) return false;
  } while (!en_vol_.compare_exchange_weak(actuel, actuel + n));
  return true;
}

void BudgetOctets::rendre(std::size_t n) { en_vol_.fetch_sub(n); }

PartBudget::PartBudget(PartBudget&& autre) noexcept
    : budget_(std::move(autre.budget_)), taille_(std::exchange(autre.taille_, 0)) {}

PartBudget& PartBudget::operator=(PartBudget&& autre) noexcept {
  if (this != &autre) {
    liberer();
    budget_ = std::move(autre.budget_);
    taille_ = std::exchange(autre.taille_, 0);
  }
  return *this;
}

bool PartBudget::agrandir(std::size_t n) {
  if (!budget_ || !budget_->reserver(n)) return false;
  taille_ += n;
  return true;
}

void PartBudget::liberer() {
  if (budget_ && taille_ > 0) budget_->rendre(taille_);
  taille_ = 0;
}

}  // namespace plateforme
