// Renseignements sur le processus courant, fournis par la plateforme.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace plateforme::inline systeme {

// Arguments du processus, le chemin du programme en tête ; tels quels, octet
// pour octet (un argument qui n'est pas de l'UTF-8 valide reste tel quel).
std::vector<std::string> arguments_du_processus();

// Variable d'environnement que le moteur pose pour lui-même (ses processus
// web l'héritent à leur lancement) ; sans effet quand elle existe déjà, pour
// respecter un réglage de l'utilisateur.
void poser_variable_moteur(const char* nom, const char* valeur);
// Noms posés ainsi, et l'environnement d'un programme que la coquille lance
// (navigateur, relance, installateur) : le nôtre sans ces variables.
std::vector<std::string> variables_moteur();
std::vector<std::string> environnement_enfant();

// argv ou envp d'un lancement (exec, posix_spawn, g_spawn) : un pointeur par
// chaîne puis nullptr. Valable tant que les chaînes vivent ; le programme
// lancé ne les modifie pas.
std::vector<char*> tableau_c(const std::vector<std::string>& chaines);

// Ce dont dépend, pour ce processus, la création d'espaces de noms par
// `programmes` (bubblewrap…) : ce démarrage du noyau, l'identité de chaque
// programme (remplacé, mis à jour ou monté par-dessus, elle change), les
// espaces de noms où l'on tourne (un autre conteneur), les identités,
// le confinement (étiquette LSM, seccomp, no_new_privs) et les réglages du
// noyau qui limitent les espaces de noms. Deux empreintes égales : un essai
// réussi avec la première vaut pour la seconde.
std::string empreinte_espaces_de_noms(std::initializer_list<const char*> programmes);

}  // namespace plateforme::inline systeme
