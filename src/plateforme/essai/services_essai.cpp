// Moteur d'essai : menus, icône et services de bureau, notés pour les tests.
#include "plateforme/essai/moteur_essai.hpp"

namespace plateforme::essai {

// --- menus et icône

Resultat<std::uint64_t> MoteurEssai::creer_element_menu(const DescriptionElement& d) {
  // A simulated failure returns before an id is taken, so failed calls leave no gap in the
  // numbering. Ids start at 1: the first element gets 1, the next 2.
  if (auto r = panne(Operation::CreerElementMenu); !r) return std::unexpected(r.error());
  auto id = prochain_element_++;
  elements[id] = ElementEssai{d};
  return id;
}

ResultatVide MoteurEssai::element_texte(std::uint64_t id, const std::string& texte) {
  auto it = elements.find(id);
  // An unknown id returns an error and changes nothing. This path has no simulated-failure check,
  // unlike creation.
  if (it == elements.end()) return echec("élément de menu inconnu");
  it->second.description.texte = texte;
  return {};
}

ResultatVide MoteurEssai::element_actif(std::uint64_t id, bool actif) {
  auto it = elements.find(id);
  if (it == elements.end()) return echec("élément de menu inconnu");
  it->second.description.actif = actif;
  return {};
}

Resultat<bool> MoteurEssai::element_coche(std::uint64_t id) {
  auto it = elements.find(id);
  if (it == elements.end()) return echec("élément de menu inconnu");
  // Only elements of genre Case have a checked state. Other genres fail even when the id exists.
  if (it->second.description.genre != DescriptionElement::Genre::Case) return echec("pas une case à cocher");
  return it->second.description.coche;
}

ResultatVide MoteurEssai::element_cocher(std::uint64_t id, bool coche) {
  auto it = elements.find(id);
  if (it == elements.end()) return echec("élément de menu inconnu");
  if (it->second.description.genre != DescriptionElement::Genre::Case) return echec("pas une case à cocher");
  it->second.description.coche = coche;
  return {};
}

ResultatVide MoteurEssai::construire_icone(const ConstructeurIcone& c) {
  // The injected failure is checked before the duplicate test, so a failed build records no icon
  // at all.
  if (auto r = panne(Operation::ConstruireIcone); !r) return r;
  // A second icon with the same id is refused, and the first one stays unchanged.
  if (icones.contains(c.id)) return echec("une icône porte déjà l'identifiant " + c.id);
  IconeEssai i;
  i.id = c.id;
  i.largeur = c.image.largeur;
  i.hauteur = c.image.hauteur;
  i.infobulle = c.infobulle;
  i.menu_sur_clic_gauche = c.menu_sur_clic_gauche;
  // Keeps only the internal ids of the menu entries, in the builder's order, so tests can look up
  // their state in elements.
  for (const auto& e : c.menu) i.menu.push_back(e.id_interne());
  icones.emplace(c.id, std::move(i));
  return {};
}

ResultatVide MoteurEssai::definir_infobulle(std::string_view id_icone, const std::string& texte) {
  if (auto r = panne(Operation::DefinirInfobulle); !r) return r;
  auto it = icones.find(id_icone);
  if (it == icones.end()) return echec("icône inconnue");
  it->second.infobulle = texte;
  return {};
}

// --- services

ResultatVide MoteurEssai::ouvrir_lien(const std::string& url) {
  if (auto r = panne(Operation::OuvrirLien); !r) return r;
  // Every call is appended, duplicates included, so tests can check both order and count.
  liens_ouverts.push_back(url);
  return {};
}

ResultatVide MoteurEssai::notifier(const std::string& titre, const std::string& corps) {
  if (auto r = panne(Operation::Notifier); !r) return r;
  notifications.push_back({titre, corps});
  return {};
}

Resultat<bool> MoteurEssai::demarrage_actif() {
  if (auto r = panne(Operation::DemarrageActif); !r) return std::unexpected(r.error());
  // Returns the flag that activer_demarrage and desactiver_demarrage set, or the value a test
  // wrote directly.
  return demarrage;
}

ResultatVide MoteurEssai::activer_demarrage() {
  if (auto r = panne(Operation::ActiverDemarrage); !r) return r;
  demarrage = true;
  return {};
}

ResultatVide MoteurEssai::desactiver_demarrage() {
  if (auto r = panne(Operation::DesactiverDemarrage); !r) return r;
  demarrage = false;
  return {};
}

// Returns the test setting unchanged, so nullopt reaches callers if a test cleared it.
std::optional<std::string> MoteurEssai::dossier_configuration() const { return dossier_config; }

}  // namespace plateforme::essai
