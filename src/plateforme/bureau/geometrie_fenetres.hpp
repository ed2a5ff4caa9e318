// Géométrie des fenêtres : enregistrements par libellé, ce qu'on restaure et
// ce qu'on note. Règles pures, sans GTK ; le moteur les applique.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plateforme::inline bureau {

// Bits des propriétés gardées.
inline constexpr std::uint32_t ETAT_TAILLE = 1;
inline constexpr std::uint32_t ETAT_POSITION = 2;
inline constexpr std::uint32_t ETAT_MAXIMISEE = 4;
inline constexpr std::uint32_t ETAT_VISIBILITE = 8;
inline constexpr std::uint32_t ETAT_DECORATIONS = 16;
inline constexpr std::uint32_t ETAT_PLEIN_ECRAN = 32;

struct Rectangle {
  int x = 0, y = 0, largeur = 0, hauteur = 0;
  bool operator==(const Rectangle&) const = default;
};

// Les deux rectangles ont une surface commune non nulle.
bool se_coupent(const Rectangle& a, const Rectangle& b);

// Ce qui est gardé d'une fenêtre. Taille et position sont celles d'avant une
// maximisation ou un plein écran. Tout à zéro : l'enregistrement par défaut,
// qui vaut absence.
struct EtatFenetre {
  int largeur = 0, hauteur = 0, x = 0, y = 0;
  bool maximisee = false, visible = false, decorations = false, plein_ecran = false;
  bool operator==(const EtatFenetre&) const = default;
  bool par_defaut() const { return *this == EtatFenetre{}; }
};

// Ce qu'on applique à une fenêtre qui se crée, dans l'ordre des membres.
// Jamais la visibilité : une fenêtre créée cachée le reste.
struct PlanRestauration {
  std::optional<bool> decorations;
  std::optional<std::pair<int, int>> position;
  std::optional<std::pair<int, int>> taille;
  bool maximiser = false;
  bool plein_ecran = false;
};
// Au-delà, un nombre de l'enregistrement est absurde (les coordonnées d'X
// tiennent sur 16 bits signés).
inline constexpr int LIMITE_COORDONNEE = 32767;
// Un enregistrement utilisable : tailles et positions dans les limites. Un
// enregistrement qui ne l'est pas vaut absence.
bool utilisable(const EtatFenetre& e);
// La taille est ramenée à celle du moniteur où la fenêtre revient (celui
// qu'elle recouvre le plus, sinon le premier), sans descendre sous minimum ;
// la position, quand elle est rendue, est poussée pour que la fenêtre tienne
// sur ce moniteur.
PlanRestauration plan_restauration(const EtatFenetre& e, std::uint32_t drapeaux,
                                   const std::vector<Rectangle>& moniteurs,
                                   std::optional<std::pair<int, int>> minimum = std::nullopt);

// Ce qu'on voit d'une fenêtre au moment de la noter.
struct ObservationFenetre {
  Rectangle actuelle;                // position et taille intérieure maintenant
  std::optional<Rectangle> normale;  // dernière vue ni maximisée ni plein écran
  bool maximisee = false, plein_ecran = false, decorations = true, visible = false;
  bool affichee = false;  // présente à l'écran : sa géométrie actuelle est vraie
};
// Nouvel enregistrement : seules les propriétés des drapeaux changent ; une
// fenêtre maximisée, plein écran ou cachée garde sa dernière géométrie normale
// vue (une fenêtre cachée n'a plus de position à l'écran).
EtatFenetre noter(EtatFenetre e, const ObservationFenetre& o, std::uint32_t drapeaux);

// Enregistrements gardés au plus, en mémoire comme dans le fichier : chaque
// fenêtre secondaire a son propre libellé, et une longue session en ouvre des
// milliers. Une fenêtre de plus n'est pas retenue.
inline constexpr std::size_t ETATS_MAX = 256;

// Note o sous label ; un libellé nouveau n'entre pas dans une table pleine
// (faux alors). Les premiers libellés retenus restent : ceux que la session
// suivante reprend, ses fenêtres étant numérotées de nouveau depuis 1.
bool noter_dans(std::map<std::string, EtatFenetre>& etats, const std::string& label, const ObservationFenetre& o,
                std::uint32_t drapeaux);

// Fichier ".window-state.json" : objet libellé -> enregistrement. Un texte
// illisible donne aucun enregistrement ; un enregistrement mal formé est sauté.
// Au-delà d'ETATS_MAX (fichier d'une version qui ne bornait pas), les
// libellés les plus courts restent, puis dans l'ordre : « main » et les
// fenêtres numérotées le plus tôt.
std::map<std::string, EtatFenetre> lire_etats(std::string_view texte);
std::string ecrire_etats(const std::map<std::string, EtatFenetre>& etats);

}  // namespace plateforme::inline bureau
