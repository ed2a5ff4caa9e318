// Module mise_a_jour : surveillance des mises à jour, mise à jour en attente,
// installation à la demande.
#pragma once

#include <optional>
#include <string>

#include "plateforme/application.hpp"
#include "plateforme/verrou.hpp"
#include "plateforme/majour.hpp"

namespace orniq::mise_a_jour {

inline constexpr std::chrono::seconds INTERVALLE_MISES_A_JOUR{21600};

struct DonneesEnAttente {
  std::optional<plateforme::majour::MiseAJour> a_installer;
  std::optional<std::string> version_annoncee;
};

struct EnAttente {
  plateforme::Verrou<DonneesEnAttente> verrou{"verrou de la mise a jour"};
  static void gerer(const plateforme::Application& app);
  static EnAttente& obtenir(const plateforme::Application& app);
  bool definir(plateforme::majour::MiseAJour mise_a_jour);
  std::optional<plateforme::majour::MiseAJour> prendre();
};

struct EntreeMiseAJour {
  plateforme::ElementMenu entree;
  static void gerer(const plateforme::Application& app, plateforme::ElementMenu entree);
  static std::optional<plateforme::ElementMenu> chercher(const plateforme::Application& app);
};

void surveiller_mises_a_jour(const plateforme::Application& app);
plateforme::ResultatVide installer_mise_a_jour(const plateforme::Application& app);

}  // namespace orniq::mise_a_jour
