// Fichiers de l'utilisateur : lecture d'un fichier ordinaire, remplacement
// atomique, dossier de configuration.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plateforme/noyau/resultat.hpp"

namespace plateforme {

// Contenu d'un fichier ordinaire. Rien s'il est absent, n'est pas un
// fichier ordinaire (dossier, tube nommé qui bloquerait…) ou dépasse
// taille_max octets, même s'il grandit pendant la lecture ; l'erreur est le
// texte d'E/S pour tout autre échec.
Resultat<std::optional<std::string>> lire_fichier_ordinaire(const std::string& chemin,
                                                            std::size_t taille_max = SIZE_MAX);

// Remplacement atomique : fichier temporaire du même dossier (créé s'il
// manque) aux droits `mode`, vidé sur le disque, renommé par-dessus le
// chemin, puis le dossier vidé à son tour pour que le renommage survive à
// une coupure. Un lecteur voit l'ancien contenu entier ou le nouveau. Le
// temporaire est verrouillé (flock) tant qu'il est écrit : un temporaire que
// personne ne tient est le reste d'un écrivain tué.
ResultatVide ecrire_atomiquement(const std::string& chemin, std::string_view contenu, mode_t mode = 0644);

// Dossier que seul son propriétaire lit : créé en 0700 quel que soit le
// masque (ses parents manquants avec les droits ordinaires), ou fermé au
// groupe et aux autres s'il existe et appartient à l'utilisateur ; les droits
// du propriétaire restent les siens (un dossier qu'il a mis en lecture seule
// le reste). Un lien symbolique est suivi (le choix de l'utilisateur) ; un
// dossier d'un autre propriétaire reste tel quel.
ResultatVide preparer_dossier_prive(const std::string& chemin);

// Dossier de configuration de l'utilisateur : $XDG_CONFIG_HOME s'il est
// absolu, sinon $HOME/.config.
Resultat<std::string> dossier_configuration_utilisateur();

}  // namespace plateforme
