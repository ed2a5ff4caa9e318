// Fichiers de l'utilisateur : lecture d'un fichier ordinaire, remplacement
// atomique, dossier de configuration.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plateforme/sol/resultat.hpp"

namespace plateforme::inline systeme {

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

// Nom des temporaires de ecrire_atomiquement pour la cible `nom` : "." nom
// ".orniq-" puis les six caractères (lettres ASCII, chiffres) de mkstemp.
// Vrai seulement pour un nom de cette forme exacte : ni la copie de
// sauvegarde ni le fichier d'échange d'un éditeur (".config.json.swp",
// ".config.json.bak", "config.json~"…) n'en ont la forme.
bool est_temporaire_de(std::string_view candidat, std::string_view nom);

// Retire les temporaires d'ecrire_atomiquement(chemin) qu'un écrivain tué a
// laissés : seulement un fichier ordinaire au nom exact d'est_temporaire_de,
// à un seul lien, à l'utilisateur, que personne ne tient verrouillé. Rien
// d'autre n'est touché ; les erreurs sont tues.
void nettoyer_temporaires_abandonnes(const std::string& chemin);

// Écrit tous les octets, en reprenant après une écriture partielle ou une
// interruption.
ResultatVide ecrire_tout(int fd, std::string_view octets);

// Dossier neuf et privé (0700) du dossier temporaire : prefixe suivi de six
// caractères aléatoires.
Resultat<std::string> creer_dossier_temporaire(std::string_view prefixe);

// Dossier de configuration de l'utilisateur : $XDG_CONFIG_HOME s'il est
// absolu, sinon $HOME/.config.
Resultat<std::string> dossier_configuration_utilisateur();

}  // namespace plateforme::inline systeme
