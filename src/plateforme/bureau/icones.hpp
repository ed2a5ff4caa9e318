// Icônes de l'application dans les thèmes de la session : règle pure, sans
// GTK.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plateforme::inline bureau {

// Une icône de ce nom dans le thème hicolor d'une de ces racines (« …/icons »),
// à une taille quelconque, en PNG ou SVG : là que le paquet installe la
// nôtre, et le thème où tout serveur de notifications finit par chercher.
// Quelques stat(), au lieu du thème d'icônes de GTK (une dizaine de
// millisecondes et plus d'un Mio à sa première lecture).
bool icone_dans_hicolor(const std::vector<std::string>& racines, std::string_view nom);

}  // namespace plateforme::inline bureau
