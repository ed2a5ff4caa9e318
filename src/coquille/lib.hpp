// Module lib : démarrage et câblage de la coquille, répartiteur des commandes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plateforme/noyau/application.hpp"

namespace orniq::lib {

// Assemblage, exposé pour les tests d'intégration sur le moteur d'essai.
plateforme::ConstructeurApplication assembler();
plateforme::Description construire_contexte(plateforme::TablePages pages);
plateforme::TablePages table_pages();

// La surveillance des mises à jour est injectable : les tests montent la
// coquille sans aller sur le réseau (vide : aucune surveillance).
using SurveillantMisesAJour = std::function<void(const plateforme::Application&)>;
plateforme::ResultatVide setup(const plateforme::Application& app);
plateforme::ResultatVide setup(const plateforme::Application& app, SurveillantMisesAJour surveiller);
void sur_evenement_fenetre(const plateforme::Fenetre& fenetre, plateforme::EvenementFenetre& evenement);
void seconde_instance(const plateforme::Application& app, std::vector<std::string> arguments,
                      std::string dossier);
bool traiter_commande(plateforme::AppelCommande appel);

}  // namespace orniq::lib
