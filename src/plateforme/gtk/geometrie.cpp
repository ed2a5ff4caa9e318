// Géométrie des fenêtres (provisoire).
#include "plateforme/gtk/bureau.hpp"

namespace plateforme::gtk {

struct Geometrie::Interne {
  std::string dossier;
  std::uint32_t drapeaux = 0;
};

Geometrie::Geometrie(std::string dossier_configuration, std::uint32_t drapeaux)
    : interne_(std::make_unique<Interne>(Interne{std::move(dossier_configuration), drapeaux})) {}
Geometrie::~Geometrie() = default;
void Geometrie::a_la_creation(GtkWindow*, const std::string&) {}
void Geometrie::a_la_fermeture(GtkWindow*, const std::string&) {}
void Geometrie::enregistrer(const std::vector<std::pair<GtkWindow*, std::string>>&) {}

}  // namespace plateforme::gtk
