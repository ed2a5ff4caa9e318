// Le côté libcurl du client HTTP : ce que fait le processus réseau
// (orniq-reseau) pour le programme, un saut à la fois.
#pragma once

#include <functional>
#include <span>

#include "plateforme/web/protocole_reseau.hpp"

namespace plateforme::inline reseau {

// Fait un saut : GET de l'adresse, certificats et noms vérifiés, mandataire
// donné. Le corps part morceau par morceau à envoyer_corps (faux : le
// transfert s'arrête) ; une redirection à suivre s'arrête à ses en-têtes.
web::liaison_reseau::FinSaut executer_saut(const web::liaison_reseau::DemandeSaut& demande,
                                           const std::function<bool(std::span<const char>)>& envoyer_corps);

// Sert les demandes qui arrivent sur fd jusqu'à ce que le programme ferme sa
// moitié : 0 alors, 2 sur une trame illisible ou d'une autre version.
int servir(int fd);

}  // namespace plateforme::inline reseau
