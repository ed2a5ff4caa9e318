// Point d'entrée réel de la coquille sur le moteur GTK.
#pragma once

namespace orniq::app {

// Assemble la coquille et la fait tourner ; ne revient pas.
[[noreturn]] void lancer();

}  // namespace orniq::app
