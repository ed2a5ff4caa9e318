// Point d'entrée : tout passe par lancer().
#include "app/lancer.hpp"

int main() { orniq::app::lancer(); }
