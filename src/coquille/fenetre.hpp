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
#include "plateforme/sol/verrou.hpp"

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
// Avec ecriture_facultative, un fichier qui ne peut pas être écrit n'empêche
// pas la navigation : l'appairage gardé sur le disque reste le bon.
std::expected<bool, std::string> enregistrer_et_naviguer(const plateforme::Application& app,
                                                         const std::string& dossier,
                                                         const Configuration& configuration,
                                                         const plateforme::Url& adresse,
                                                         std::optional<std::uint64_t> generation_lue,
                                                         bool ecriture_facultative = false);
// Numéro de l'appairage courant : change à chaque écriture ou suppression.
std::uint64_t generation_appairage();

bool url_autorisee(const plateforme::Url& adresse, const std::optional<std::string>& hote_appaire,
                   std::string_view hote_local, std::string_view schema_local);
// Le jugement seul, sans effet, appelable de tout fil ; sur_navigation le
// suit et, s'il refuse, confie l'adresse au système.
bool navigation_permise(const plateforme::Application& app, const plateforme::Url& adresse);
bool sur_navigation(const plateforme::Application& app, const plateforme::Url& adresse);
// Précédent et suivant de "main" : tant qu'un appairage est gardé, l'instance
// (montrée ou en cours d'ouverture) ne se quitte pas pour une page locale
// restée dans l'historique (appairage, connexion) ; seule la coquille y mène.
bool historique_autorise(const plateforme::Url& adresse, const std::optional<std::string>& hote_appaire,
                         std::string_view hote_local);
bool sur_historique(const plateforme::Application& app, const plateforme::Url& adresse);
// Seules les pages de l'instance appairée (https, son hôte) font poser une
// question d'autorisation (micro, caméra…) ; toute autre origine est refusée.
bool origine_appairee(const plateforme::Url& origine, const std::optional<std::string>& hote_appaire);
bool autorisation_demandable(const plateforme::Application& app, const plateforme::Url& origine);
std::optional<plateforme::Fenetre> sur_nouvelle_fenetre(const plateforme::Application& app,
                                                        const plateforme::Url& adresse);

// Fenêtres secondaires ouvertes en même temps, au plus : au-delà, une demande
// de nouvelle fenêtre est refusée (ni fenêtre ni navigateur), ce qui borne la
// mémoire qu'une page emballée peut faire prendre.
inline constexpr std::size_t MAX_SECONDAIRES = 20;
// Une fenêtre détruite ne compte plus parmi les secondaires.
void fenetre_detruite(const plateforme::Application& app, std::string_view label);

// Rétablissement d'une fenêtre dont le processus web a pris fin, ou dont le
// chargement de l'instance a échoué : "main" revient à la page du démarrage
// (celle de connexion quand un appairage est gardé, qui se reconnecte
// d'elle-même) ; une secondaire recharge son adresse, sauf si elle vient déjà
// de le faire (une page qui tue son processus à chaque chargement).
void retablir(const plateforme::Fenetre& fenetre, const plateforme::EvenementFenetre& evenement);

// Commandes.
plateforme::ResultatVide reessayer(const plateforme::Application& app);
void changer_d_instance(const plateforme::Application& app);

}  // namespace orniq::fenetre
