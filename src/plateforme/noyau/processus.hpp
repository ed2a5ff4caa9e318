// Renseignements sur le processus courant, fournis par la plateforme.
#pragma once

#include <string>
#include <vector>

namespace plateforme {

// Arguments du processus, le chemin du programme en tête ; tels quels, octet
// pour octet (un argument qui n'est pas de l'UTF-8 valide reste tel quel).
std::vector<std::string> arguments_du_processus();

}  // namespace plateforme
