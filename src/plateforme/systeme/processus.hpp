// Renseignements sur le processus courant, fournis par la plateforme.
#pragma once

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

}  // namespace plateforme::inline systeme
