/*
 * Turns a stored record into a plan for a new window, folds what is seen of a window into a
 * record, and reads and writes the table of records as JSON. plan_restauration picks the monitor
 * the record overlaps most, clamps the size to it and pushes the position onto it. noter keeps
 * only the properties named by the bits. lire_etats validates each record with utilisable and caps
 * the table at ETATS_MAX, and noter_dans keeps that cap when a label is added. All sums of
 * coordinates are done in 64 bits.
 */
#include "plateforme/bureau/geometrie_fenetres.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace plateforme::inline bureau {

// The intervals are half-open, so rectangles that only share an edge do not meet. For
// a={0,0,100,100} and b={100,0,50,50}, g=100 and d=100, so g<d is false. A rectangle of width or
// height zero meets nothing.
bool se_coupent(const Rectangle& a, const Rectangle& b) {
  // En 64 bits : x + largeur ne déborde pas pour des valeurs lues d'un fichier.
  const auto g = std::max<std::int64_t>(a.x, b.x);
  const auto d = std::min<std::int64_t>(std::int64_t{a.x} + a.largeur, std::int64_t{b.x} + b.largeur);
  const auto h = std::max<std::int64_t>(a.y, b.y);
  const auto bas = std::min<std::int64_t>(std::int64_t{a.y} + a.hauteur, std::int64_t{b.y} + b.hauteur);
  return g < d && h < bas;
}

// The width and height must lie in [0, 32767] and x, y in [-32767, 32767]. A negative size or one
// out-of-range coordinate makes the whole record unusable.
bool utilisable(const EtatFenetre& e) {
  auto dans = [](int v, int bas) { return v >= bas && v <= LIMITE_COORDONNEE; };
  return dans(e.largeur, 0) && dans(e.hauteur, 0) && dans(e.x, -LIMITE_COORDONNEE) &&
         dans(e.y, -LIMITE_COORDONNEE);
}

namespace {

// Overlap area, 0 when the rectangles don't meet. For {0,0,100,100} and {50,50,100,100}: l=50 and
// h=50, so the area is 2500. Products of usable sizes fit easily in 64 bits.
std::int64_t surface_commune(const Rectangle& a, const Rectangle& b) {
  if (!se_coupent(a, b)) return 0;
  const auto l = std::min<std::int64_t>(std::int64_t{a.x} + a.largeur, std::int64_t{b.x} + b.largeur) -
                 std::max<std::int64_t>(a.x, b.x);
  const auto h = std::min<std::int64_t>(std::int64_t{a.y} + a.hauteur, std::int64_t{b.y} + b.hauteur) -
                 std::max<std::int64_t>(a.y, b.y);
  return l * h;
}

// Ramène debut pour que [debut, debut + longueur) tienne dans la bande du
// moniteur ; le bord de départ l'emporte quand la fenêtre est plus grande.
int tenir(int debut, int longueur, int bande, int etendue) {
  // Example on a 1920-wide band at 0: debut=1900 and longueur=400 give min(1900, 1520)=1520. With
  // longueur=2000 the slack is 0, so the result is the band's start, 0.
  return std::max(bande, std::min(debut, bande + std::max(etendue - longueur, 0)));
}

}  // namespace

// A default or unusable record gives an empty plan: no optional is set and both booleans are
// false.
PlanRestauration plan_restauration(const EtatFenetre& e, std::uint32_t drapeaux,
                                   const std::vector<Rectangle>& moniteurs,
                                   std::optional<std::pair<int, int>> minimum) {
  PlanRestauration p;
  if (e.par_defaut() || !utilisable(e)) return p;
  if (drapeaux & ETAT_DECORATIONS) p.decorations = e.decorations;
  // Sans taille gardée, on juge la position par un point.
  const Rectangle r{e.x, e.y, std::max(e.largeur, 1), std::max(e.hauteur, 1)};
  // Only a strictly larger overlap replaces the choice, so ties keep the earliest monitor, and a
  // monitor with zero overlap is never chosen here.
  const Rectangle* cible = nullptr;
  std::int64_t meilleure = 0;
  for (const auto& m : moniteurs) {
    if (auto s = surface_commune(r, m); s > meilleure) {
      meilleure = s;
      cible = &m;
    }
  }
  // This is taken before the fallback to the first monitor. The size is still clamped to that
  // fallback, but the position is only restored when the record really lay on a monitor.
  const bool sur_un_moniteur = cible != nullptr;
  if (!cible && !moniteurs.empty()) cible = &moniteurs.front();

  int largeur = r.largeur, hauteur = r.hauteur;
  // Both stored sizes must be positive. Otherwise r holds the 1×1 point used only for the monitor
  // test.
  if ((drapeaux & ETAT_TAILLE) && e.largeur > 0 && e.hauteur > 0) {
    // minimum is applied after the monitor clamp, so it wins. With a 1280×800 monitor, 1600×900
    // stored and minimum 1400×600, the result is 1400×800.
    if (cible && cible->largeur > 0 && cible->hauteur > 0) {
      largeur = std::min(largeur, cible->largeur);
      hauteur = std::min(hauteur, cible->hauteur);
    }
    if (minimum) {
      largeur = std::max(largeur, minimum->first);
      hauteur = std::max(hauteur, minimum->second);
    }
    p.taille = std::pair{largeur, hauteur};
  }
  // The position is clamped with the size just computed. Without ETAT_TAILLE, that size is r's, at
  // least 1.
  if ((drapeaux & ETAT_POSITION) && sur_un_moniteur)
    p.position =
        std::pair{tenir(e.x, largeur, cible->x, cible->largeur), tenir(e.y, hauteur, cible->y, cible->hauteur)};
  p.maximiser = (drapeaux & ETAT_MAXIMISEE) && e.maximisee;
  p.plein_ecran = (drapeaux & ETAT_PLEIN_ECRAN) && e.plein_ecran;
  return p;
}

// The geometry comes from the current window when it is shown in a normal state. Otherwise it
// comes from the last normal view. A never-seen normal view falls back to the current geometry
// only if the window is not maximised or full screen. Failing all three, the old size and position
// stay.
EtatFenetre noter(EtatFenetre e, const ObservationFenetre& o, std::uint32_t drapeaux) {
  std::optional<Rectangle> geo;
  if (o.affichee && !o.maximisee && !o.plein_ecran)
    geo = o.actuelle;
  else if (o.normale)
    geo = o.normale;
  else if (!o.maximisee && !o.plein_ecran)
    geo = o.actuelle;  // jamais montrée
  if (geo) {
    if (drapeaux & ETAT_TAILLE) {
      e.largeur = geo->largeur;
      e.hauteur = geo->hauteur;
    }
    if (drapeaux & ETAT_POSITION) {
      e.x = geo->x;
      e.y = geo->y;
    }
  }
  // Properties whose bit is clear keep the values already in e.
  if (drapeaux & ETAT_MAXIMISEE) e.maximisee = o.maximisee;
  if (drapeaux & ETAT_VISIBILITE) e.visible = o.visible;
  if (drapeaux & ETAT_DECORATIONS) e.decorations = o.decorations;
  if (drapeaux & ETAT_PLEIN_ECRAN) e.plein_ecran = o.plein_ecran;
  return e;
}

std::map<std::string, EtatFenetre> lire_etats(std::string_view texte) {
  std::map<std::string, EtatFenetre> etats;
  // With exceptions disabled, a parse failure yields a discarded value, which is not an object, so
  // the result is empty.
  const auto doc = nlohmann::json::parse(texte, nullptr, false);
  if (!doc.is_object()) return etats;
  for (const auto& element : doc.items()) {
    // Pas de liaison structurée : les lambdas plus bas prennent v (clang 14
    // de l'analyse ne sait pas capturer une liaison).
    const auto& label = element.key();
    const auto& v = element.value();
    if (!v.is_object()) continue;
    EtatFenetre e;
    bool bon = true;
    // An absent key keeps the default 0. A non-integer such as 1.5, or an integer outside int such
    // as 3000000000, rejects the whole record.
    auto entier = [&](const char* cle, int& cible) {
      const auto it = v.find(cle);
      if (it == v.end()) return;
      if (!it->is_number_integer() || *it < std::numeric_limits<int>::min() ||
          *it > std::numeric_limits<int>::max()) {
        bon = false;
        return;
      }
      cible = it->get<int>();
    };
    auto booleen = [&](const char* cle, bool& cible) {
      const auto it = v.find(cle);
      if (it == v.end()) return;
      if (!it->is_boolean()) {
        bon = false;
        return;
      }
      cible = it->get<bool>();
    };
    entier("largeur", e.largeur);
    entier("hauteur", e.hauteur);
    entier("x", e.x);
    entier("y", e.y);
    booleen("maximisee", e.maximisee);
    booleen("visible", e.visible);
    booleen("decorations", e.decorations);
    booleen("plein_ecran", e.plein_ecran);
    // An all-default record that passes is still stored. A failing one leaves the label absent.
    if (bon && utilisable(e)) etats[label] = e;
  }
  // Shorter labels win, then byte order. "w2" sorts before "w10" here, whereas plain string order
  // would put "w10" first.
  if (etats.size() > ETATS_MAX) {
    std::vector<std::string> labels;
    labels.reserve(etats.size());
    for (const auto& [label, e] : etats) labels.push_back(label);
    std::ranges::sort(labels, [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (std::size_t i = ETATS_MAX; i < labels.size(); ++i) etats.erase(labels[i]);
  }
  return etats;
}

// An existing label is always updated, even when the table is full. A new one starts from a
// default record, so only the flagged properties take the observation's values.
bool noter_dans(std::map<std::string, EtatFenetre>& etats, const std::string& label, const ObservationFenetre& o,
                std::uint32_t drapeaux) {
  auto it = etats.find(label);
  if (it == etats.end()) {
    if (etats.size() >= ETATS_MAX) return false;
    it = etats.emplace(label, EtatFenetre{}).first;
  }
  it->second = noter(it->second, o, drapeaux);
  return true;
}

// Every field is written whatever the bits. With error_handler_t::replace, invalid UTF-8 in a
// label is replaced with U+FFFD instead of throwing. The false argument keeps non-ASCII text
// unescaped.
std::string ecrire_etats(const std::map<std::string, EtatFenetre>& etats) {
  auto doc = nlohmann::json::object();
  for (const auto& [label, e] : etats) {
    doc[label] = {{"largeur", e.largeur},
                  {"hauteur", e.hauteur},
                  {"x", e.x},
                  {"y", e.y},
                  {"maximisee", e.maximisee},
                  {"visible", e.visible},
                  {"decorations", e.decorations},
                  {"plein_ecran", e.plein_ecran}};
  }
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace plateforme::inline bureau
