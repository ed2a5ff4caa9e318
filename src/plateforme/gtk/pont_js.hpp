// Script de l'objet global des pages (window.__ORNIQ__).
#pragma once

#include <string>
#include <string_view>

namespace plateforme::gtk {

// Source du script ; nom_distributeur est la propriété de window par laquelle
// le moteur livre les événements (nom tiré au hasard par processus).
std::string script_pont(std::string_view nom_distributeur);

}  // namespace plateforme::gtk
