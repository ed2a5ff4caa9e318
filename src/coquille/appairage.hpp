// Module appairage : les deux commandes asynchrones de la page d'appairage
// (les règles d'adresse sont dans adresses.hpp).
#pragma once

#include <string>

#include "coquille/adresses.hpp"
#include "coquille/enregistrements.hpp"
#include "plateforme/noyau/application.hpp"

namespace orniq::appairage {

// Commandes (tâches asynchrones : bloquent sur le réseau).
plateforme::Resultat<InstanceVerifiee> verifier_adresse(const std::string& adresse);
plateforme::Resultat<Configuration> appairer(const plateforme::Application& app, const std::string& adresse);

}  // namespace orniq::appairage
