// Point d'entrée : tout passe par lancer().
#include "coquille/lib.hpp"

int main() { orniq::lib::lancer(); }
