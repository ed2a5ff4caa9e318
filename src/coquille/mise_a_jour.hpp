// Module mise_a_jour : surveillance des mises à jour, mise à jour en attente,
// installation à la demande.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "plateforme/majour/majour.hpp"
#include "plateforme/noyau/application.hpp"
#include "plateforme/sol/verrou.hpp"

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
  // Rend la mise à jour prise par une installation qui a échoué, sauf si une
  // vérification en a posé une autre entre-temps (la plus récente gagne).
  void remettre(plateforme::majour::MiseAJour mise_a_jour);
};

struct EntreeMiseAJour {
  plateforme::ElementMenu entree;
  static void gerer(const plateforme::Application& app, plateforme::ElementMenu entree);
  static std::optional<plateforme::ElementMenu> chercher(const plateforme::Application& app);
};

void surveiller_mises_a_jour(const plateforme::Application& app);
plateforme::ResultatVide installer_mise_a_jour(const plateforme::Application& app);

inline constexpr const char* TEXTE_RIEN_EN_ATTENTE = "aucune mise à jour en attente";
std::string texte_entree(std::string_view version);        // "Installer la mise à jour {}"
std::string titre_notification(std::string_view version);  // "Mise à jour {} disponible"
// Installation choisie par l'utilisateur qui échoue : une notification le
// lui dit, avec la raison ; sans elle, le clic n'aurait rien fait de visible.
std::string titre_echec(std::string_view version);  // "Mise à jour {} non installée"
std::string corps_echec(std::string_view raison);   // "L'installation a échoué : {}. Réessayez…"
inline constexpr const char* CORPS_NOTIFICATION =
    "Installez-la depuis l'icône ORNIQ de la zone de notification (en bas à droite), "
    "quand aucun appel n'est en cours.";

// Vérification et installation par le service de mise à jour ; les tests
// les remplacent pour ne pas passer par le réseau.
using Verification = std::function<plateforme::Resultat<std::optional<plateforme::majour::MiseAJour>>(
    const plateforme::Application&)>;
using Installation =
    std::function<plateforme::ResultatVide(const plateforme::Application&, const plateforme::majour::MiseAJour&)>;
plateforme::Resultat<std::optional<plateforme::majour::MiseAJour>> verification_du_service(
    const plateforme::Application& app);
plateforme::ResultatVide installation_du_service(const plateforme::Application& app,
                                                 const plateforme::majour::MiseAJour& mise_a_jour);

// Un cycle de la surveillance, sans la pause qui le suit.
void cycle_mise_a_jour(const plateforme::Application& app, const Verification& verification);
// La surveillance : un cycle tout de suite, puis un après chaque pause.
void surveiller_mises_a_jour(const plateforme::Application& app, const Verification& verification);
plateforme::ResultatVide installer_mise_a_jour(const plateforme::Application& app,
                                               const Installation& installation);

}  // namespace orniq::mise_a_jour
