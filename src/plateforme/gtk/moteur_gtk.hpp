// Vrai moteur de la plateforme : GTK 3 + WebKitGTK 4.1 + GIO/D-Bus. Aucun type
// GTK ici : la coquille n'en prend que la fabrique.
#pragma once

#include <memory>
#include <string_view>

#include "plateforme/noyau/local.hpp"
#include "plateforme/noyau/moteur.hpp"

namespace plateforme::gtk {

// Noms des pages embarquées et du pont, communs à tous les moteurs.
using plateforme::HOTE_LOCAL;
using plateforme::SCHEMA_IPC;
using plateforme::SCHEMA_LOCAL;

std::unique_ptr<plateforme::Moteur> creer_moteur();

}  // namespace plateforme::gtk
