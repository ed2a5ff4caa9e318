// Module instance : interroger une instance sur "api/version".
#pragma once

#include <functional>

#include "coquille/enregistrements.hpp"
#include "plateforme/web/url.hpp"

namespace orniq::instance {

// Bloquant (à appeler dans une tâche) ; sans limite de nombre simultané.
std::expected<Identite, ErreurInstance> interroger_instance(const plateforme::Url& adresse);

// Pour les essais sans réseau : remplace l'échange (vide : le vrai).
using Interrogation = std::function<std::expected<Identite, ErreurInstance>(const plateforme::Url&)>;
void remplacer_interrogation(Interrogation f);

}  // namespace orniq::instance
