// Règles des téléchargements : le nom sous lequel un fichier arrive dans le
// dossier de l'utilisateur, sans jamais toucher un fichier qui y est déjà, et
// la place qu'un téléchargement doit laisser libre.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::telechargement {

// Nom donné quand le serveur n'en propose aucun d'utilisable.
inline constexpr std::string_view NOM_PAR_DEFAUT = "telechargement";

// Nom de fichier sûr tiré d'un nom venu du serveur (Content-Disposition,
// adresse) : ni séparateur de chemin, ni caractère de contrôle, ni point ou
// blanc en tête, UTF-8 bien formé, au plus 200 octets (l'extension gardée) ;
// jamais vide, « . » ni « .. ».
std::string nom_sur(std::string_view propose);

// Premier nom que pris() dit libre : nom, puis « base (1).ext »,
// « base (2).ext »… (l'extension est ce qui suit le dernier point). Erreur
// après 10 000 essais.
Resultat<std::string> nom_libre(std::string_view nom, const std::function<bool(const std::string&)>& pris);

// Octets qu'un téléchargement laisse libres sur un système de fichiers de
// cette taille : 5 %, au plus 1 Gio.
std::uint64_t reserve(std::uint64_t taille_totale);

// Place le fichier temporaire (dans le dossier même) sous le premier nom
// libre tiré de nom, sans jamais remplacer un fichier : un nom pris entre-
// temps fait passer au suivant. Rend le nom retenu.
Resultat<std::string> publier(const std::string& temporaire, const std::string& dossier, std::string_view nom);

// Nom caché sous lequel un téléchargement s'écrit : « .orniq- », un UUID en
// minuscules (36 caractères), « .part ». Un point en tête : jamais le nom
// d'un fichier venu du serveur (nom_sur l'ôte).
std::string nom_temporaire(std::string_view uuid);
bool est_temporaire(std::string_view nom);

// Efface du dossier les temporaires laissés par un programme tué : ce
// motif exact, un fichier ordinaire à un seul lien, à nous, qui n'a pas
// bougé depuis age. Rien d'autre.
void nettoyer_temporaires(const std::string& dossier, std::chrono::seconds age);

}  // namespace plateforme::telechargement
