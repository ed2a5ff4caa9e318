// Entre le programme et son extension du processus web : l'extension demande
// au programme, par un appel D-Bus pair à pair synchrone, si le cadre
// principal d'une page peut charger une adresse.
//
// Le canal est une paire de sockets que l'extension crée à son chargement :
// elle en garde un bout et confie l'autre au programme par la messagerie de
// WebKit (message « MESSAGE_CANAL » au contexte, le descripteur dans sa liste
// de descripteurs). Aucune socket n'écoute : personne d'autre, pas même un
// processus du même utilisateur, n'a de quoi s'y connecter, et rien n'est à
// ouvrir depuis le bac à sable du processus web.
#pragma once

#include "plateforme/gtk/extension/noms.hpp"

namespace plateforme::gtk::protocole {

inline constexpr const char* INTERFACE = ORNIQ_INTERFACE_NAVIGATION;
inline constexpr const char* CHEMIN = ORNIQ_CHEMIN_NAVIGATION;
// Decider(t page, s adresse, b redirection) -> (b permise)
inline constexpr const char* METHODE = "Decider";
inline constexpr const char* XML =
    "<node><interface name='" ORNIQ_INTERFACE_NAVIGATION
    "'>"
    "<method name='Decider'><arg type='t' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='b' direction='in'/><arg type='b' direction='out'/></method>"
    "</interface></node>";
// Message qui porte le bout du canal destiné au programme.
inline constexpr const char* MESSAGE_CANAL = ORNIQ_MESSAGE_CANAL;
// Attente au plus d'une réponse ; passé ce délai le chargement est annulé.
inline constexpr int DELAI_MS = 5000;
// Nom du fichier de l'extension, cherché par WebKit dans son dossier.
inline constexpr const char* FICHIER = ORNIQ_FICHIER_EXTENSION;

}  // namespace plateforme::gtk::protocole
