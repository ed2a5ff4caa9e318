// Module instance : interroger une instance sur "api/version".
#pragma once

#include "coquille/enregistrements.hpp"
#include "plateforme/web/url.hpp"

namespace orniq::instance {

// Bloquant (à appeler dans une tâche) ; sans limite de nombre simultané.
std::expected<Identite, ErreurInstance> interroger_instance(const plateforme::Url& adresse);

}  // namespace orniq::instance
