// Description de l'application compilée dans le programme, pages embarquées
// et table des droits des pages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/noyau/version.hpp"
#include "plateforme/sol/resultat.hpp"
#include "plateforme/web/url.hpp"

namespace plateforme::inline noyau {

// Image RGBA 8 bits par canal, lignes de haut en bas, données en place.
struct Image {
  std::uint32_t largeur = 0, hauteur = 0;
  std::span<const std::uint8_t> rgba;
};

// Pages embarquées : chemin ("/appairage.html") -> flux brotli.
struct TablePages {
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> pages;
  // Règles de recherche d'une page servie sous l'hôte local ; rend le HTML
  // décompressé, ou rien.
  std::optional<std::string> servir(std::string_view chemin_requete) const;
};

// Origine d'une page qui appelle une commande, telle que le moteur la donne.
struct Origine {
  bool locale = false;  // page servie par la plateforme sous l'hôte local
  std::string url;      // adresse de la page (distante), vide si locale
};

// Table résolue des droits : quelle fenêtre et quelle origine peuvent
// appeler quelle commande.
class TableDroits {
 public:
  struct Entree {
    bool locale = false;    // origine locale, sinon distante
    std::string motif_url;  // motif d'URL (distante)
    std::vector<std::string> motifs_fenetres;
  };
  // Résout capacités et permissions (textes JSON de config/) ; erreur si un
  // document est illisible ou incohérent.
  static Resultat<TableDroits> resoudre(const std::vector<std::string_view>& capacites_json,
                                        const std::vector<std::string_view>& permissions_json,
                                        const std::vector<std::string>& commandes_noyau);
  bool autorise(std::string_view commande, std::string_view label_fenetre, const Origine& origine) const;
  const std::map<std::string, std::vector<Entree>, std::less<>>& entrees() const { return table_; }

 private:
  std::map<std::string, std::vector<Entree>, std::less<>> table_;
  std::set<std::string, std::less<>> refusees_;  // permissions « deny-… » accordées
};

// Correspondance d'un motif de libellé de fenêtre ("*" = n'importe quelle suite).
bool motif_libelle(std::string_view motif, std::string_view libelle);
// Correspondance d'un motif d'URL distante ("https://*.velmo.cloud").
bool motif_url(std::string_view motif, const Url& url);

struct Description {
  std::string nom_produit;    // "ORNIQ"
  std::string version_texte;  // "0.4.1"
  Version version;
  std::string identifiant;                      // "cloud.mobrane.velmo"
  std::string nom_paquet;                       // "orniq-velmo"
  std::vector<std::string> points_mise_a_jour;  // une URL
  std::string cle_publique;                     // Base64 d'un fichier .pub minisign
  std::string marqueur_installateur;            // "deb", "nsis"… vide si aucun
  std::optional<Image> icone;                   // icône par défaut des fenêtres, 32×32
  TablePages pages;
  TableDroits droits;
};

}  // namespace plateforme::inline noyau
