// Module instance : interroger une instance sur "api/version".
#pragma once

#include <functional>

#include "coquille/enregistrements.hpp"
#include "plateforme/web/url.hpp"

#include <cstddef>

namespace orniq::instance {

// Borne du corps de "api/version" : au-delà, la réponse n'est pas celle d'une
// instance (PasUneInstance) et la lecture s'arrête.
inline constexpr std::size_t TAILLE_MAX_VERSION = std::size_t{1024} * 1024;

// Bloquant (à appeler dans une tâche).
std::expected<Identite, ErreurInstance> interroger_instance(const plateforme::Url& adresse);

// Pour les essais sans réseau : remplace l'échange (vide : le vrai).
using Interrogation = std::function<std::expected<Identite, ErreurInstance>(const plateforme::Url&)>;
void remplacer_interrogation(Interrogation f);

}  // namespace orniq::instance
