// Module lib : démarrage et câblage de la coquille, répartiteur des commandes.
#pragma once

#include <string>
#include <vector>

#include "plateforme/noyau/application.hpp"

namespace orniq::lib {

// Point d'entrée réel (ne revient pas en fonctionnement normal).
[[noreturn]] void lancer();

// Assemblage, exposé pour les tests d'intégration sur le moteur d'essai.
plateforme::ConstructeurApplication assembler();
plateforme::Description construire_contexte(plateforme::TablePages pages);
plateforme::TablePages table_pages();

plateforme::ResultatVide setup(const plateforme::Application& app);
void sur_evenement_fenetre(const plateforme::Fenetre& fenetre, plateforme::EvenementFenetre& evenement);
void seconde_instance(const plateforme::Application& app, std::vector<std::string> arguments,
                      std::string dossier);
bool traiter_commande(plateforme::AppelCommande appel);

}  // namespace orniq::lib
