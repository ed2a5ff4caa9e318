// Point d'entrée : tout passe par lancer().
int main() { return 0; }
