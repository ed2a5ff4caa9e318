// Chronologie de mise au point du démarrage : avec ORNIQ_CHRONOLOGIE dans
// l'environnement, chaque étape marquée écrit sur la sortie d'erreur une
// ligne « orniq-chronologie <horloge monotone en ms> <étape> » (la même
// horloge que time.monotonic() des scripts de mesure). Sans la variable, une
// marque ne coûte qu'un test.
#pragma once

#include <string_view>

namespace plateforme::chronologie {

bool active();
void marquer(std::string_view etape, std::string_view detail = {});

}  // namespace plateforme::chronologie
