// Service de bureau du moteur GTK : géométrie des fenêtres gardée d'un
// lancement à l'autre.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// NOLINTBEGIN(modernize-use-using,bugprone-reserved-identifier) : types C de GTK.
typedef struct _GtkWindow GtkWindow;
// NOLINTEND(modernize-use-using,bugprone-reserved-identifier)

namespace plateforme::gtk {

// Géométrie des fenêtres : ".window-state.json" du dossier de configuration.
class Geometrie {
 public:
  Geometrie(std::string dossier_configuration, std::uint32_t drapeaux);
  ~Geometrie();
  // À la création d'une fenêtre (avant qu'elle soit montrée) : restaure ce
  // qui est enregistré sous ce libellé, sinon note sa géométrie actuelle.
  // La taille rendue ne descend pas sous minimum.
  void a_la_creation(GtkWindow* fenetre, const std::string& label,
                     std::optional<std::pair<int, int>> minimum = std::nullopt);
  // À la fermeture d'une fenêtre : note sa géométrie.
  void a_la_fermeture(GtkWindow* fenetre, const std::string& label);
  // À la sortie par la plateforme : note les fenêtres vivantes et écrit le fichier.
  void enregistrer(const std::vector<std::pair<GtkWindow*, std::string>>& vivantes);

 private:
  struct Interne;
  std::unique_ptr<Interne> interne_;
};

}  // namespace plateforme::gtk
