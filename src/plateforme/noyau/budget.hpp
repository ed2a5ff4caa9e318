// Borne commune des octets en vol : la somme de ce que tiennent les appels
// en cours ne dépasse jamais le plafond, quel que soit leur nombre.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace plateforme {

class BudgetOctets {
 public:
  explicit BudgetOctets(std::size_t plafond) : plafond_(plafond) {}
  BudgetOctets(const BudgetOctets&) = delete;
  BudgetOctets& operator=(const BudgetOctets&) = delete;

  // Prend n octets s'ils tiennent sous le plafond ; sinon ne prend rien.
  // Sûr entre fils.
  bool reserver(std::size_t n);
  void rendre(std::size_t n);
  std::size_t en_vol() const { return en_vol_.load(); }
  std::size_t plafond() const { return plafond_; }

 private:
  const std::size_t plafond_;
  std::atomic<std::size_t> en_vol_{0};
};

// Part du budget tenue par un appel : elle grandit à mesure que son corps
// est lu et revient entière au budget quand la part est détruite (réponse
// envoyée, appel refusé ou abandonné). Elle garde le budget en vie.
class PartBudget {
 public:
  PartBudget() = default;
  explicit PartBudget(std::shared_ptr<BudgetOctets> budget) : budget_(std::move(budget)) {}
  ~PartBudget() { liberer(); }
  PartBudget(PartBudget&& autre) noexcept;
  PartBudget& operator=(PartBudget&& autre) noexcept;
  PartBudget(const PartBudget&) = delete;
  PartBudget& operator=(const PartBudget&) = delete;

  // Faux, sans rien prendre, quand n octets de plus dépasseraient le plafond.
  bool agrandir(std::size_t n);
  std::size_t taille() const { return taille_; }
  void liberer();

 private:
  std::shared_ptr<BudgetOctets> budget_;
  std::size_t taille_ = 0;
};

}  // namespace plateforme
