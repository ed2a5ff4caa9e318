// Module fenetre : fenêtre principale, état d'appairage, règle de navigation,
// fenêtres secondaires, reconnexion et changement d'instance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/parametres.hpp"
#include "coquille/enregistrements.hpp"
#include "plateforme/noyau/application.hpp"
#include "plateforme/noyau/verrou.hpp"

namespace orniq::fenetre {

inline constexpr const char* TITRE_PAR_DEFAUT = config::PRODUIT;
inline constexpr const char* PREFIXE_DEFINITIF = "DEFINITIF: ";
inline constexpr const char* LABEL_PRINCIPAL = "main";

struct DonneesAppairage {
  std::string titre_principal;
  std::optional<std::string> hote_instance;
};

struct EtatAppairage {
  plateforme::Verrou<DonneesAppairage> verrou{"verrou de l'etat d'appairage"};
  static void gerer(const plateforme::Application& app, std::shared_ptr<EtatAppairage> etat);
  static EtatAppairage& obtenir(const plateforme::Application& app);
};
std::optional<std::string> hote_appaire(EtatAppairage& etat);
std::string titre_courant(EtatAppairage& etat);

std::string dossier_config(const plateforme::Application& app);  // fatal si introuvable
std::string titre_fenetre(const std::optional<Configuration>& c);
std::shared_ptr<EtatAppairage> etat_initial(const std::optional<Configuration>& c, std::string_view hote_local);

plateforme::ResultatVide creer_fenetre_principale(const plateforme::Application& app, bool minimise);
void afficher(const plateforme::Application& app);
plateforme::ResultatVide naviguer(const plateforme::Application& app, const plateforme::Url& adresse,
                                  std::string titre);

// Enregistre l'appairage puis y mène "main", en une seule étape du fil de
// l'interface : deux écrivains de "config.json" ne s'entrelacent jamais, et
// le fichier suit toujours la dernière navigation. Avec generation_lue, rien
// n'est fait (réponse false) quand l'appairage a été changé ou remplacé
// depuis cette lecture. À appeler depuis une tâche.
std::expected<bool, std::string> enregistrer_et_naviguer(const plateforme::Application& app,
                                                         const std::string& dossier,
                                                         const Configuration& configuration,
                                                         const plateforme::Url& adresse,
                                                         std::optional<std::uint64_t> generation_lue);
// Numéro de l'appairage courant : change à chaque écriture ou suppression.
std::uint64_t generation_appairage();

bool url_autorisee(const plateforme::Url& adresse, const std::optional<std::string>& hote_appaire,
                   std::string_view hote_local);
bool sur_navigation(const plateforme::Application& app, const plateforme::Url& adresse);
std::optional<plateforme::Fenetre> sur_nouvelle_fenetre(const plateforme::Application& app,
                                                       const plateforme::Url& adresse);

// Commandes.
plateforme::ResultatVide reessayer(const plateforme::Application& app);
void changer_d_instance(const plateforme::Application& app);

}  // namespace orniq::fenetre
