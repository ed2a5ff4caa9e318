// Encodage-pourcent : décodage partagé par les adresses et les pages
// embarquées, encodage selon les ensembles du standard URL.
#pragma once

#include <string>
#include <string_view>

namespace plateforme::inline texte {

// Ensembles d'encodage-pourcent, du plus petit au plus large : chacun
// contient le précédent.
enum class EnsemblePourcent { C0, Fragment, Requete, RequeteSpeciale, Chemin, Utilisateur };

bool dans_ensemble(unsigned char octet, EnsemblePourcent e);

// Ajoute c (en UTF-8) à sortie, chaque octet de l'ensemble sous forme %XX.
void encoder_pourcent(std::string& sortie, char32_t c, EnsemblePourcent e);
std::string encoder_pourcent(std::u32string_view texte, EnsemblePourcent e);

// « %XX » vers l'octet ; une séquence invalide reste telle quelle.
std::string decoder_pourcent(std::string_view octets);

}  // namespace plateforme::inline texte
